#!/usr/bin/env python3
"""Window tests wait for what they check and run events only through the window test helpers.

    scripts/check-window-tests.py [--root DIR]

What the X server, the window manager, a timer, a thread or another process answers comes when it
comes: a window test that judges after a fixed amount of event processing, or goes on before its
synthetic input has arrived, passes on an idle machine and fails on a loaded one. The helpers of
tests/support/gui/event_loop.h are the one way to run events and to give input: they wait for the
thing itself (runEventsUntil, settledOnScreen, resizeOnScreen) and for input to be taken
(clickWithMouse, typeKey, activate). This check reads every test source under DIR/tests (comments
and string literals left out) and fails on:
  events   the toolkit's own ways of running events (wxYield, wxSafeYield, Yield, ProcessPendingEvents)
           outside tests/support/gui/: scripts/check-symbols.py refuses the same calls in what the
           compiler made, but a virtual one (ProcessPendingEvents, SafeYield) called through the
           application's table shows no symbol
  pass     a runPendingEvents() whose next statement is a check (EXPECT_..., ASSERT_...) without a
           comment on its line that says why one pass is enough (the state is this process's own)
  pattern  in DIR/cmake/*.cmake and the CMakeLists.txt files: a test's FAIL_ or PASS_REGULAR_EXPRESSION
           that lists patterns (";") with a bracket in it: CMake does not split a list at a ";" that
           lies between brackets, so the patterns become one that never matches (a run apart whose
           tests skipped passed)
The toolkit's synthetic input outside tests/support/gui/ (wxUIActionSimulator, no call of which is
virtual) and a sleep or a wait with a timeout of its own, in a window test as in any test, are
refused in what the compiler made, however spelt (scripts/check-symbols.py).

Exit 0 when every rule holds, 1 (each fault on standard error, by file and line) when one does not,
2 for a malformed command line."""
import argparse
import os
import re
import sys

sys.dont_write_bytecode = True  # no cache beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from source_folders import report  # noqa: E402

HELPERS = 'tests/support/gui/'
SOURCE_EXTENSIONS = ('.cpp', '.h')
RAW_EVENTS = re.compile(r'\b(wxYield|wxSafeYield|ProcessPendingEvents)\s*\(|(?:\.|->)\s*(Yield)\s*\(')
PASS = re.compile(r'(?<!void )\brunPendingEvents\s*\(\s*\)\s*;')
CHECK = re.compile(r'^\s*(EXPECT_|ASSERT_)')
STRING = re.compile(r'"(?:[^"\\\n]|\\.)*"')


def code_of(line):
    """The line without its string literals and its // comment."""
    return STRING.sub('""', line).split('//', 1)[0]


def faults_of(relative, lines):
    """The faults of one test source, each a line."""
    bad = []
    in_block = False
    codes = []
    for line in lines:
        # Block comments are blanked as they run over lines.
        text = line
        if in_block:
            end = text.find('*/')
            text = ' ' * len(text) if end < 0 else ' ' * (end + 2) + text[end + 2:]
            in_block = end < 0
        while not in_block and '/*' in code_of(text):
            start = text.find('/*')
            end = text.find('*/', start + 2)
            if end < 0:
                text, in_block = text[:start], True
            else:
                text = text[:start] + ' ' * (end + 2 - start) + text[end + 2:]
        codes.append(code_of(text))
    helper = relative.startswith(HELPERS)
    for number, code in enumerate(codes, 1):
        where = '%s:%d' % (relative, number)
        events = RAW_EVENTS.search(code)
        if not helper and events:
            bad.append('%s runs events with %s directly (wait with runEventsUntil of tests/support/gui/event_loop.h '
                       'for the thing the test checks)' % (where, events.group(1) or events.group(2)))
        if PASS.search(code) and '//' not in STRING.sub('""', lines[number - 1]):
            following = next((c for c in codes[number:] if c.strip()), '')
            if CHECK.match(following):
                bad.append('%s checks right after one runPendingEvents() pass (wait for the thing with '
                           'runEventsUntil, or say on the line why one pass is enough)' % where)
    return bad


# A test property of patterns, its value as written in a CMake file.
PATTERNS = re.compile(r'\b((?:FAIL|PASS)_REGULAR_EXPRESSION)\s+"((?:[^"\\]|\\.)*)"')


def cmake_files(root):
    """The repository's CMake files: cmake/*.cmake and every CMakeLists.txt outside build trees."""
    for dirpath, subfolders, files in os.walk(root):
        subfolders[:] = sorted(d for d in subfolders if not d.startswith(('.', 'build')))
        for name in sorted(files):
            if name == 'CMakeLists.txt' or name.endswith('.cmake'):
                yield os.path.join(dirpath, name)


def pattern_faults(root):
    bad = []
    for path in cmake_files(root):
        relative = os.path.relpath(path, root).replace(os.sep, '/')
        with open(path, encoding='utf-8', errors='replace') as f:
            text = f.read()
        for match in PATTERNS.finditer(text):
            value = match.group(2)
            if ';' in value and ('[' in value or ']' in value):
                bad.append('%s:%d lists patterns in %s with a bracket in them: CMake does not split a list at a '
                           '";" between brackets, so they become one pattern that never matches; leave the brackets '
                           'out' % (relative, text.count('\n', 0, match.start()) + 1, match.group(1)))
    return bad


def violations(root):
    bad = pattern_faults(root)
    tests = os.path.join(root, 'tests')
    for dirpath, subfolders, files in os.walk(tests):
        subfolders.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_EXTENSIONS):
                continue
            path = os.path.join(dirpath, name)
            relative = os.path.relpath(path, root).replace(os.sep, '/')
            with open(path, encoding='utf-8', errors='replace') as f:
                bad += faults_of(relative, f.read().split('\n'))
    return bad


def main():
    parser = argparse.ArgumentParser(
        description='Window tests wait for what they check and run events only through tests/support/gui.')
    parser.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'),
                        help='the repository (default: the one holding this script)')
    args = parser.parse_args()
    if not os.path.isdir(os.path.join(args.root, 'tests')):
        parser.error('%s holds no tests folder' % args.root)
    return report('check-window-tests', violations(args.root), '%d fault(s) against the rules of the window tests')


if __name__ == '__main__':
    sys.exit(main())
