#!/usr/bin/env python3
"""The check that every output reports its failure passes on the repository, and on a planted tree
names a plain write whose failure nobody reports, unless its exception says why, and an exception
that names nothing."""
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache beside the sources
from planted_tree import REPOSITORY, expect_run, report, run_script, write  # noqa: E402

EXCEPTIONS = 'scripts/check-output-failures-exceptions.txt'


def run(root):
    return run_script('check-output-failures.py', '--root', root)


def main():
    failures = []
    code, err = run(REPOSITORY)
    if code != 0:
        failures.append('the repository holds writes whose failure nobody reports:\n' + err)
    cases = [
        ('a plain write', 'platform::writeFileAtomically(path, text);\n', '', 1,
         ['player/x/planted.cpp:2: writeFileAtomically: its failure is not reported']),
        ('a log appended to', 'void f() {\n  appendToFile(path, line);\n}\n', '', 1,
         ['player/x/planted.cpp:3: appendToFile: its failure is not reported']),
        ('its failure reported', 'platform::reportIfFailed("table", path,\n    platform::writeFileAtomically(path, text));\n',
         '', 0, []),
        ('an exception that says why', 'platform::OutputFile cache;\n',
         'player/x/planted.cpp OutputFile a cache no run asks for\n', 0, []),
        ('an exception of another file', 'platform::OutputFile cache;\n',
         'player/x/other.cpp OutputFile a cache no run asks for\n', 1,
         ['player/x/planted.cpp:2: OutputFile: its failure is not reported',
          EXCEPTIONS + ':1: OutputFile in player/x/other.cpp: no such use any more']),
        ('a comment', '// writeFileAtomically would not report\n', '', 0, []),
    ]
    for name, source, listed, expected, said in cases:
        with tempfile.TemporaryDirectory() as root:
            write(root, 'player/x/planted.cpp', '#include "platform/atomic_file.h"\n' + source)
            write(root, EXCEPTIONS, listed)
            expect_run(failures, name, run(root), expected, said)
    return report(failures)


if __name__ == '__main__':
    sys.exit(main())
