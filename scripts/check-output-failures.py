#!/usr/bin/env python3
"""Every output the programs write reports its failure, or says why not.

    scripts/check-output-failures.py [--root DIR]

An output that could not be written is said when it fails and fails the run: its writer hands the
failure to the output layer's failure path (platform/output_failures.h: reportOutputFailure,
reportIfFailed, writeOutputFile, OutputLog, appendOutputLines), which says it at once and makes the
run's exit code 1. The layer's plain writers (writeFileAtomically, writeFileOrStream, OutputFile,
StreamedAtomicFile, appendToFile, ...) only return their error. This check finds every use of a
plain writer in the programs' sources (player/, launcher/, tools/, gui/) that is not on the same
statement as the failure path, and fails unless scripts/check-output-failures-exceptions.txt names
that writer in that file with the reason its failure needs no report of its own (it returns the
error to a caller that reports it, shows it in a window where the person acts on it, ends the
command with it, or the file is a cache no run asked for). A line of the exceptions that matches no
use fails too, so the list stays true.

Exit 0 when every use reports or is named, 1 (each on standard error, by file and line) when one is
not, 2 for a malformed command line.
"""
import argparse
import os
import re
import sys

FOLDERS = ('player', 'launcher', 'tools', 'gui')
WRITERS = ('writeFileAtomically', 'writeFileAtomicallyByStep', 'writeFileOrStream', 'replaceFilesTogether',
           'replaceFileSet', 'moveFileReplacing', 'createTemporaryBeside', 'beginReplacement', 'openStreamTarget',
           'appendToFile', 'StreamedAtomicFile', 'OutputFile', 'FolderReplacement', 'writeSeriesFile',
           'writeFileAtomic', 'writeFileViaTemp')
WRITER = re.compile(r'\b(' + '|'.join(WRITERS) + r')\b')
REPORTED = re.compile(r'\b(reportOutputFailure|reportIfFailed|writeOutputFile)\b')
EXCEPTIONS = os.path.join('scripts', 'check-output-failures-exceptions.txt')


def statements(path):
    """(line number, text) of each statement of a source: its lines joined up to the `;` or `{` that
    ends it, comments left out."""
    with open(path, encoding='utf-8', errors='replace') as f:
        lines = f.read().split('\n')
    joined, start = '', 0
    for number, line in enumerate(lines, 1):
        code = line.split('//', 1)[0]
        if not code.strip():
            continue
        if not joined:
            start = number
        joined += ' ' + code.strip()
        if code.rstrip().endswith((';', '{', '}')) or code.lstrip().startswith('#'):
            yield start, joined
            joined = ''
    if joined:
        yield start, joined


def uses(root):
    """(file, writer, line) of every plain writer's use that the failure path does not take."""
    found = []
    for folder in FOLDERS:
        for dirpath, folders, files in os.walk(os.path.join(root, folder)):
            folders.sort()
            for name in sorted(files):
                if not name.endswith(('.cpp', '.h')):
                    continue
                path = os.path.join(dirpath, name)
                relative = os.path.relpath(path, root)
                for number, text in statements(path):
                    if text.startswith('#include') or REPORTED.search(text):
                        continue
                    for writer in sorted(set(WRITER.findall(text))):
                        found.append((relative, writer, number))
    return found


def exceptions(root):
    """{(file, writer): line of the list} of the named exceptions; malformed lines as errors."""
    named, errors = {}, []
    path = os.path.join(root, EXCEPTIONS)
    if not os.path.exists(path):
        return named, errors
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            parts = line.split(None, 2)
            if len(parts) < 3 or parts[1] not in WRITERS:
                errors.append('%s:%d: "<file> <writer> <reason>" expected, with a writer of the list' % (EXCEPTIONS, number))
                continue
            named[(parts[0], parts[1])] = number
    return named, errors


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    root = parser.parse_args().root
    named, errors = exceptions(root)
    used = set()
    for relative, writer, number in uses(root):
        if (relative, writer) in named:
            used.add((relative, writer))
            continue
        errors.append('%s:%d: %s: its failure is not reported (platform/output_failures.h); report it, or name it '
                      'in %s with why it need not be' % (relative, number, writer, EXCEPTIONS))
    for (relative, writer), number in sorted(named.items(), key=lambda item: item[1]):
        if (relative, writer) not in used:
            errors.append('%s:%d: %s in %s: no such use any more' % (EXCEPTIONS, number, writer, relative))
    for error in errors:
        print(error, file=sys.stderr)
    return 1 if errors else 0


if __name__ == '__main__':
    sys.exit(main())
