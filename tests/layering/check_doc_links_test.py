#!/usr/bin/env python3
"""The docs' link check passes on the repository, takes the anchors GitHub gives headings, and names
each link of a planted tree that lands on no file or heading."""
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache beside the sources
from planted_tree import REPOSITORY, report, run_script, write  # noqa: E402


def run(root):
    return run_script('check-doc-links.py', '--root', root)


# Headings and the anchors GitHub gives them: punctuation dropped, code, links and emphasis as their
# text, comments and HTML left out, letters of any script kept, a repeated heading counted.
HEADINGS = '''# Figures

## The player's memory on the demo organ

## Rendering demo.mid offline

## The render job per voice frame

## Organ project: `organ.json`

## Fuzz smoke (5 s a harness; <!--fig:n-->17<!--/fig--> [now](figures.md#fuzzing))

## Größe & Stimmung — *tuning*

### `bench_render`, __the__ kernels

## Fuzzing

## Fuzzing

  ## Indented ## 

<a id="kept-anchor"></a>

```sh
## not a heading
```

Underlined, the *first* way
===========================

Underlined over
two lines
---

- a list item, not a heading
---

    ## indented code, not a heading

<!-- <a id="commented-anchor"></a>
## a comment, not a heading -->
'''
ANCHORS = ['the-players-memory-on-the-demo-organ', 'rendering-demomid-offline', 'the-render-job-per-voice-frame',
           'organ-project-organjson', 'fuzz-smoke-5-s-a-harness-17-now', 'größe--stimmung--tuning',
           'bench_render-the-kernels', 'fuzzing', 'fuzzing-1', 'indented', 'kept-anchor', 'underlined-the-first-way',
           'underlined-over-two-lines']


def main():
    failures = []
    code, err = run(REPOSITORY)
    if code != 0:
        failures.append('the repository\'s docs hold links that land on no file or heading:\n' + err)
    with tempfile.TemporaryDirectory() as root:
        write(root, 'docs/figures.md', HEADINGS)
        write(root, 'docs/player.png', '')
        links = ''.join('[%d](figures.md#%s)\n' % (i, a) for i, a in enumerate(ANCHORS))
        write(root, 'docs/player.md',
              '# Player\n\n## Files\n\n' + links +
              '[self](#files), [page](figures.md), ![shot](player.png), [up](../README.md#sonnarius)\n'
              '[web](https://example.org/x#y), [mail](mailto:a@example.org)\n'
              '[ref]: figures.md#fuzzing-1\n<a href="figures.md#rendering-demomid-offline">html</a>\n'
              '`[code](figures.md#nowhere)` and\n```\n[block](figures.md#nowhere)\n```\n'
              # Links that are none: in HTML comments (on one line or over several) and indented code.
              '<!-- [comment](figures.md#nowhere) --> and <!--\n[comment](gone.md)\n-->\n\n'
              '    [indented](figures.md#nowhere)\n        ![deeper](gone.png)\n\n'
              # Indented under a list item: a paragraph of the item, whose links count.
              '- item\n\n    [in the item](figures.md#underlined-over-two-lines)\n\n'
              # Tables: a code span's and an escaped pipe are in their cell; a table in code is none.
              '| a | `b|c` | d \\| e |\n|:--|:-:|--:|\n| 1 | 2 | 3 |\n\n```\n| a | b |\n|---|\n```\n')
        write(root, 'README.md', '# Sonnarius\n\nSee [the player](docs/player.md#files).\n')
        write(root, 'build/asan/ignored.md', '[x](nowhere.md)\n')
        code, err = run(root)
        if code != 0:
            failures.append('links that land were refused:\n' + err)
        cases = [
            ('docs/player.md', '[m](figures.md#memory)\n',
             'docs/player.md:1: figures.md#memory: docs/figures.md has no heading with the anchor "memory"'),
            ('docs/player.md', 'text\n\n[r](figures.md#render)\n',
             'docs/player.md:3: figures.md#render: docs/figures.md has no heading with the anchor "render"'),
            ('docs/player.md', '[f](figures.md#fuzzing-2)\n',
             'docs/player.md:1: figures.md#fuzzing-2: docs/figures.md has no heading with the anchor "fuzzing-2"'),
            ('docs/player.md', '# P\n[s](#nowhere)\n',
             'docs/player.md:2: #nowhere: docs/player.md has no heading with the anchor "nowhere"'),
            ('docs/player.md', '[gone](load-test.md)\n', 'docs/player.md:1: load-test.md: no file docs/load-test.md'),
            ('docs/player.md', '[label]: figures.md#bench-render\n',
             'docs/player.md:1: figures.md#bench-render: docs/figures.md has no heading with the anchor '
             '"bench-render"'),
            ('docs/player.md', '<img src="shot.png">\n', 'docs/player.md:1: shot.png: no file docs/shot.png'),
            ('docs/player.md', '[a](player.png#top)\n',
             'docs/player.md:1: player.png#top: an anchor in docs/player.png, which is no Markdown page'),
            ('README.md', '# S\n[p](docs/player.md#Files)\n',
             'README.md:2: docs/player.md#Files: docs/player.md has no heading with the anchor "Files"'),
            # What only looks like a heading or an anchor has none.
            ('docs/player.md', '[l](figures.md#a-list-item-not-a-heading)\n',
             'docs/player.md:1: figures.md#a-list-item-not-a-heading: docs/figures.md has no heading with the anchor '
             '"a-list-item-not-a-heading"'),
            ('docs/player.md', '[c](figures.md#commented-anchor)\n',
             'docs/player.md:1: figures.md#commented-anchor: docs/figures.md has no heading with the anchor '
             '"commented-anchor"'),
            # A comment ends, and a link after it counts; so does one under a list's indented text.
            ('docs/player.md', '<!-- x -->[after](gone.md)\n', 'docs/player.md:1: gone.md: no file docs/gone.md'),
            ('docs/player.md', '1. item\n\n    [in](gone.md)\n', 'docs/player.md:3: gone.md: no file docs/gone.md'),
            # A table whose delimiter row has more or fewer cells than its header shows as text.
            ('docs/player.md', 'text\n\n| Tree | What | With |\n|---|---|---|---|\n| a | b | c |\n',
             'docs/player.md:3: a table\'s header has 3 cells, its delimiter row 4: it shows as text'),
            ('docs/player.md', '| a | `b|c` | d | e |\n|:--|---|--:|\n',
             'docs/player.md:1: a table\'s header has 4 cells, its delimiter row 3: it shows as text'),
        ]
        for relative, text, expected in cases:
            path = os.path.join(root, relative)
            saved = open(path).read()
            write(root, relative, text)
            code, err = run(root)
            if code != 1 or expected not in err:
                failures.append('planted %s %r: exit %d, stderr:\n%s' % (relative, text, code, err))
            write(root, relative, saved)
    return report(failures)


if __name__ == '__main__':
    sys.exit(main())
