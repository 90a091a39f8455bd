#!/usr/bin/env python3
"""Every link of the repository's Markdown pages lands: on a file that exists and, when it names an
anchor (#...), on a heading of that page with that anchor. And every table is one: a table whose
header and delimiter rows have different numbers of cells shows as plain text.

    scripts/check-doc-links.py [--root DIR]

The pages are the *.md files of the repository (build trees and hidden folders left out). The
links are the inline links and images ([text](target), ![alt](target)), the reference definitions
([label]: target) and the href and src attributes of HTML, outside code blocks (fenced or indented
by four blanks), code spans and HTML comments; a link with a scheme (https:, mailto: ...) is left
alone. A target is read from the linking page's
folder. Headings are written with #s or underlined (a paragraph over a line of = or -). Anchors are
the ones GitHub gives headings: the heading's text as it reads (code spans,
link texts and emphasis as their text, HTML and comments left out) in lower case, every character
that is neither a letter, a mark, a digit, "_", "-" nor a blank dropped, blanks made "-"; a second
heading of the same anchor gets "-1", a third "-2". An HTML element's name or id counts too.

A table is a row of cells (a line that starts with "|") over a delimiter row (cells of "-", each
with an optional ":" at either end); cells are split at each "|" that is neither escaped nor in a
code span.

Exit 0 when every link lands and every table is one, 1 (each fault on standard error, by page and
line) when not, 2 for a malformed command line.
"""
import argparse
import os
import re
import sys
import unicodedata
import urllib.parse

FENCE = re.compile(r'^\s{0,3}(`{3,}|~{3,})')
HEADING = re.compile(r'^\s{0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$')
REFERENCE = re.compile(r'^\s{0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)')
HTML_TARGET = re.compile(r'\b(?:href|src)\s*=\s*"([^"]*)"')
HTML_ANCHOR = re.compile(r'<[a-zA-Z][^>]*\b(?:name|id)\s*=\s*"([^"]+)"')
SCHEME = re.compile(r'^[a-zA-Z][a-zA-Z0-9+.-]*:')
CODE_SPAN = re.compile(r'(`+)(.+?)\1')
SETEXT = re.compile(r'^\s{0,3}(=+|-+)[ \t]*$')
LIST_ITEM = re.compile(r'^\s{0,3}(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)')
# A line that starts no paragraph an underline could make a heading of.
NOT_PARAGRAPH = re.compile(r'^\s{0,3}(?:[-*+>|#<]|\d{1,9}[.)]|$)')


def pages(root):
    found = []
    for dirpath, folders, files in os.walk(root):
        folders[:] = sorted(f for f in folders if not f.startswith('.') and not (dirpath == root and f == 'build'))
        found += [os.path.join(dirpath, f) for f in sorted(files) if f.endswith('.md')]
    return found


def prose_lines(text):
    """(line number, line) of the lines outside code blocks, HTML comments taken out. A code block is
    fenced, or indented by four blanks (or a tab) after a blank line where no list goes on."""
    fence = None
    comment = False
    blank, in_list, indented = True, False, False
    for number, line in enumerate(text.splitlines(), 1):
        match = FENCE.match(line)
        if fence is None and not comment and match and not indented:
            fence = match.group(1)[0] * len(match.group(1))
            continue
        if fence is not None:
            if line.strip().startswith(fence) and line.strip().strip(fence[0]) == '':
                fence = None
            continue
        if not comment:
            if not line.strip():
                blank = True
                yield number, line
                continue
            four = line.startswith(('    ', '\t'))
            if indented and four:
                continue
            indented = four and blank and not in_list
            if indented:
                continue
            if LIST_ITEM.match(line):
                in_list = True
            elif blank and not line.startswith((' ', '\t')):
                in_list = False
            blank = False
        kept, comment = _without_comments(line, comment)
        yield number, kept


def _without_comments(line, inside):
    """The line with its HTML comments taken out, and whether a comment goes on past it."""
    kept, at = '', 0
    while at < len(line):
        if inside:
            end = line.find('-->', at)
            if end < 0:
                return kept, True
            at, inside = end + 3, False
        else:
            start = line.find('<!--', at)
            if start < 0:
                return kept + line[at:], False
            kept += line[at:start]
            at, inside = start + 4, True
    return kept, inside


def heading_text(raw):
    """A heading's text as a reader sees it."""
    text = re.sub(r'<!--.*?-->', '', raw)
    text = CODE_SPAN.sub(lambda m: m.group(2).strip(), text)
    text = re.sub(r'!?\[([^\]]*)\]\([^)]*\)', r'\1', text)
    text = re.sub(r'<[^>]+>', '', text)
    text = re.sub(r'\\(.)', r'\1', text)
    text = re.sub(r'(\*+|\b_+|_+\b)', lambda m: '' if '*' in m.group(1) or _emphasis(m) else m.group(1), text)
    return text.strip()


def _emphasis(match):
    """An underscore run at a word's edge is emphasis; inside a word (bench_render) it is text."""
    text, start, end = match.string, match.start(), match.end()
    before = text[start - 1] if start > 0 else ' '
    after = text[end] if end < len(text) else ' '
    return not (before.isalnum() and after.isalnum())


def slug(text):
    """GitHub's anchor of a heading's text (without the counter of repeated headings)."""
    kept = []
    for ch in text.lower():
        category = unicodedata.category(ch)
        if category[0] in 'LMN' or category == 'Pc' or ch in ' -':
            kept.append(ch)
    return ''.join(kept).replace(' ', '-')


def anchors(path, cache={}):
    """Every anchor of a Markdown page."""
    if path not in cache:
        text = open(path, encoding='utf-8').read()
        found, seen = set(), {}

        def add(raw):
            base = slug(heading_text(raw))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else '%s-%d' % (base, count))

        paragraph, previous = [], None
        for number, line in prose_lines(text):
            if previous is not None and number != previous + 1:
                paragraph = []  # a code block between
            previous = number
            match = HEADING.match(line)
            if match:
                add(match.group(2) or '')
                paragraph = []
            elif SETEXT.match(line) and paragraph:
                add(' '.join(part.strip() for part in paragraph))
                paragraph = []
            elif not line.strip() or (not paragraph and NOT_PARAGRAPH.match(line)):
                paragraph = []
            else:
                paragraph.append(line)
            found.update(HTML_ANCHOR.findall(line))
        cache[path] = found
    return cache[path]


DELIMITER_CELL = re.compile(r'^\s*:?-+:?\s*$')


def table_cells(line):
    """The cells of a table row: split at each "|" neither escaped nor in a code span, the outer
    pipes taken off."""
    cells, cell, at, text = [], '', 0, line.strip()
    while at < len(text):
        if text[at] == '\\' and at + 1 < len(text):
            cell += text[at:at + 2]
            at += 2
            continue
        span = CODE_SPAN.match(text, at) if text[at] == '`' else None
        if span:
            cell += span.group(0)
            at = span.end()
            continue
        if text[at] == '|':
            cells.append(cell)
            cell = ''
        else:
            cell += text[at]
        at += 1
    cells.append(cell)
    if text.startswith('|'):
        cells = cells[1:]
    if text.endswith('|') and len(cells) > 0:
        cells = cells[:-1]
    return cells


def table_faults(shown, text):
    """A table whose delimiter row does not have its header's number of cells."""
    bad, previous = [], None
    for number, line in prose_lines(text):
        if previous is not None and previous[1].lstrip().startswith('|') and previous[0] == number - 1:
            cells = table_cells(line)
            if line.lstrip().startswith('|') and cells and all(DELIMITER_CELL.match(c) for c in cells):
                header = len(table_cells(previous[1]))
                if header != len(cells):
                    bad.append('%s:%d: a table\'s header has %d cells, its delimiter row %d: it shows as text' %
                               (shown, previous[0], header, len(cells)))
        previous = (number, line)
    return bad


def link_targets(line):
    """The link targets of one line of prose, code spans left out."""
    line = CODE_SPAN.sub(lambda m: ' ' * len(m.group(0)), line)
    targets = []
    reference = REFERENCE.match(line)
    if reference:
        targets.append(reference.group(1).strip('<>'))
    at = 0
    while True:
        start = line.find('](', at)
        if start < 0:
            break
        depth, end = 1, start + 2
        while end < len(line) and depth:
            depth += {'(': 1, ')': -1}.get(line[end], 0)
            end += 1
        inside = line[start + 2:end - 1].strip()
        if inside.startswith('<'):
            targets.append(inside[1:inside.find('>')] if '>' in inside else inside[1:])
        elif inside:
            targets.append(inside.split()[0])
        at = end
    targets += HTML_TARGET.findall(line)
    return targets


def faults(root):
    bad = []
    root = os.path.realpath(root)
    for page in pages(root):
        shown = os.path.relpath(page, root)
        text = open(page, encoding='utf-8').read()
        bad += table_faults(shown, text)
        for number, line in prose_lines(text):
            for target in link_targets(line):
                if SCHEME.match(target):
                    continue
                path, _, anchor = target.partition('#')
                path = urllib.parse.unquote(path)
                anchor = urllib.parse.unquote(anchor)
                file = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                if not os.path.exists(file):
                    bad.append('%s:%d: %s: no file %s' % (shown, number, target, os.path.relpath(file, root)))
                    continue
                if not anchor:
                    continue
                if os.path.isdir(file) or not file.endswith('.md'):
                    bad.append('%s:%d: %s: an anchor in %s, which is no Markdown page' %
                               (shown, number, target, os.path.relpath(file, root)))
                elif anchor not in anchors(file):
                    bad.append('%s:%d: %s: %s has no heading with the anchor "%s"' %
                               (shown, number, target, os.path.relpath(file, root), anchor))
    return bad


def main():
    parser = argparse.ArgumentParser(description='Checks that every link of the Markdown pages lands and every '
                                                 'table is one.')
    parser.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'),
                        help='the repository (default: the one holding this script)')
    args = parser.parse_args()
    bad = faults(args.root)
    for line in bad:
        print('check-doc-links: ' + line, file=sys.stderr)
    if bad:
        print('check-doc-links: %d link(s) land on no file or heading, or table(s) show as text' % len(bad),
              file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
