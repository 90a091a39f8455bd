#!/usr/bin/env python3
"""The docs' command check passes on the repository and names each command of a planted tree that
runs a program the set-up does not build."""
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache beside the sources
from planted_tree import REPOSITORY, report, run_script, write  # noqa: E402


def run(root, *extra):
    return run_script('check-doc-commands.py', '--root', root, *extra)


def main():
    failures = []
    code, err = run(REPOSITORY)
    if code != 0:
        failures.append('the repository\'s docs name commands the set-up does not build:\n' + err)
    with tempfile.TemporaryDirectory() as root:
        write(root, 'CMakeLists.txt', 'add_executable(sntool main.cpp)\n')
        write(root, 'launcher/CMakeLists.txt', 'add_executable(SonnariusPerfTest main.cpp)\n')
        write(root, 'bench/bench_render.cpp', '')
        write(root, 'scripts/demo.sh', 'cmake --build "$BUILD" -j 4 --target sntool  # the tool alone\n')
        write(root, 'scripts/fuzz.sh', '')
        # What holds: a variable set in one block and used in the next, wrappers, a placeholder, a
        # folder named in passing, a system command, an inline command.
        write(root, 'README.md',
              '```sh\nTOOL=build/release/tools/sntool\n```\n\n'
              '```sh\ntaskset -c 2 $TOOL make-organ DIR   # a comment\njackd -d dummy &\n```\n\n'
              'The trees live in `build/asan`; run `build/release/tools/sntool --help`.\n')
        write(root, 'docs/tools.md',
              '```sh\nxvfb-run -a build/release/launcher/SonnariusPerfTest --simulate \\\n    --lang en\n'
              'X=1 bash scripts/fuzz.sh 60\nbuild/release/bench/<name> --benchmark_repetitions=5\n'
              'TOOL=$PWD/build/release/tools/sntool\nmkdir -p build/run\nenv -C build/run $TOOL render\n```\n')
        code, err = run(root)
        if code != 0:
            failures.append('commands that hold were refused:\n' + err)
        cases = [
            ('README.md', '```sh\nbuild/release/launcher/SonnariusPerfTest --simulate\n```\n',
             'README.md:2: build/release/launcher/SonnariusPerfTest is not built by the set-up command '
             'scripts/demo.sh (it builds sntool)'),
            ('docs/x.md', 'Then:\n\n```\nfrobnicate --all\n```\n', 'docs/x.md:4: "frobnicate" names no program'),
            ('docs/x.md', 'Run `scripts/missing.sh --now`.\n', 'docs/x.md:1: scripts/missing.sh does not exist'),
            ('docs/x.md', 'A span may cross lines:\nlist them with `X=1 build/release/tools/sntol\nmidi-inputs`.\n',
             'docs/x.md:2: build/release/tools/sntol names no program the build makes'),
            ('docs/x.md', '```sh\nbuild/release/tools/sntol render\n```\n',
             'docs/x.md:2: build/release/tools/sntol names no program the build makes'),
            ('docs/x.md', '```sh\nenv -C build/run $PWD/build/release/tools/sntol render\n```\n',
             'docs/x.md:2: build/release/tools/sntol names no program the build makes'),
            ('docs/x.md', '```sh\nbuild/debug/tools/sntool render\n```\n',
             'docs/x.md:2: build/debug/tools/sntool lies in build/debug, a tree the set-up does not make'),
        ]
        for relative, text, expected in cases:
            path = os.path.join(root, relative)
            kept = open(path).read() if os.path.exists(path) else None
            write(root, relative, text)
            code, err = run(root)
            if code != 1 or expected not in err:
                failures.append('planted %r in %s: exit %d, stderr:\n%s' % (text, relative, code, err))
            if kept is None:
                os.remove(path)
            else:
                write(root, relative, kept)
        # After the build, each program path it names must be there.
        code, err = run(root, '--built', 'release')
        if code != 1 or 'README.md:6: build/release/tools/sntool does not exist after the build of build/release' \
                not in err:
            failures.append('--built with no tree built: exit %d, stderr:\n%s' % (code, err))
        for program in ('build/release/tools/sntool', 'build/release/launcher/SonnariusPerfTest',
                        'build/release/bench/bench_render'):
            write(root, program, '')
        code, err = run(root, '--built', 'release')
        if code != 0:
            failures.append('--built with every program there: exit %d, stderr:\n%s' % (code, err))
    return report(failures)


if __name__ == '__main__':
    sys.exit(main())
