#!/usr/bin/env python3
"""Tests wait through the one poll helper, never in a deadline loop of their own, judge no outcome
by the wall clock, and leave a JACK test only through the one rule for a missing server.

    scripts/check-test-waits.py [--root DIR]

A test that waits for another thread or process looks again and again until the thing holds or a
deadline passes. tests/support/polling/poll.h is the one place that does this (pollUntil, and
Deadline for a callback that cannot wait itself, such as a timer inside a dialog's own loop), with
one patience that a passing run never comes near on two loaded cores; the window tests' event loop
(tests/support/gui/event_loop.cpp) is built on the same terms. A loop written in a test itself
picks its own deadline and pause, spins or sleeps as it likes, and forgets what it was waiting for
when the deadline passes. This check reads every source under DIR/tests outside those two places
(comments and string literals left out) and fails on:
  loop      a while or for loop whose condition reads a clock (now()), a deadline (a name holding
            "deadline") or a Deadline's passed(): wait with pollUntil
  deadline  a comparison (<, >, <=, >=) of a clock's reading (now()) or of a name holding
            "deadline": the poll helper keeps the deadline (pollUntil, Deadline)
  timed     an assertion (EXPECT_/ASSERT_ LT, LE, GT, GE) on a time measured with a clock (now() less a
            time, or a time less now()): how long something took on a shared, loaded machine proves nothing (speed goals are benchmarks)
  skip      a GTEST_SKIP for a JACK server that did not start (a statement reading unavailable()):
            SONNARIUS_REQUIRE_JACK_SERVER (tests/support/audio/jack_required.h) skips only where
            the machine need not run JACK, and fails where SONNARIUS_REQUIRE_JACK=1 says it must

Exit 0 when every rule holds, 1 (each fault on standard error, by file and line) when one does not,
2 for a malformed command line."""
import argparse
import os
import re
import sys

sys.dont_write_bytecode = True  # no cache beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from source_folders import report  # noqa: E402

# The waits themselves: the poll helper, and the window tests' event loop built on its terms.
OWN_WAITS = ('tests/support/polling/', 'tests/support/gui/event_loop.cpp')
SOURCE_EXTENSIONS = ('.cpp', '.h', '.hpp')
STRING = re.compile(r'"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'')
LOOP = re.compile(r'\b(while|for)\s*\(')
CLOCK = re.compile(r'\bnow\s*\(\s*\)|\b\w*[dD]eadline\w*\b|\.\s*passed\s*\(\s*\)|->\s*passed\s*\(\s*\)')
# A relational operator that is not part of a shift, a stream, an arrow or a template's brackets
# around a type (those are followed or preceded by a name, never by a clock's reading alone).
RELATION = r'(?<![<>\-])(?:<=|>=|<|>)(?![<>=])'
READING = r'(?:[\w:.]*\bnow\s*\(\s*\)|\b\w*[dD]eadline\w*\b)'
COMPARED = re.compile(READING + r'\s*' + RELATION + '|' + RELATION + r'\s*' + READING)
TIMED = re.compile(r'\b(?:EXPECT|ASSERT)_(?:LT|LE|GT|GE)\s*\(')
# A duration measured on a clock: its reading less a time, or a time less its reading.
ELAPSED = re.compile(r'\bnow\s*\(\s*\)\s*-(?!>)|-\s*[\w:.]*\bnow\s*\(\s*\)')
SKIP = re.compile(r'\bGTEST_SKIP\b')
UNAVAILABLE = re.compile(r'\bunavailable\s*\(\s*\)')
# The one rule for a JACK server that did not start.
JACK_RULE = 'tests/support/audio/jack_required.h'


def codes_of(lines):
    """Each line without its string and character literals and its comments."""
    codes = []
    in_block = False
    for line in lines:
        text = STRING.sub('""', line)
        out = ''
        while text:
            if in_block:
                end = text.find('*/')
                if end < 0:
                    text = ''
                else:
                    text, in_block = text[end + 2:], False
                continue
            block, comment = text.find('/*'), text.find('//')
            if comment >= 0 and (block < 0 or comment < block):
                out += text[:comment]
                break
            if block < 0:
                out += text
                break
            out += text[:block] + ' '
            text, in_block = text[block + 2:], True
        codes.append(out)
    return codes


def loop_condition(codes, number, column):
    """The text of a loop's parentheses that open at codes[number][column], over lines if need be."""
    depth = 0
    text = ''
    for index in range(number, min(number + 12, len(codes))):
        line = codes[index][column:] if index == number else codes[index]
        for char in line:
            if char == '(':
                depth += 1
            elif char == ')':
                depth -= 1
                if depth == 0:
                    return text + char
            text += char
        text += ' '
    return text


def faults_of(relative, lines):
    """The faults of one test source, each a line."""
    bad = []
    codes = codes_of(lines)
    for index, code in enumerate(codes):
        where = '%s:%d' % (relative, index + 1)
        for loop in LOOP.finditer(code):
            condition = loop_condition(codes, index, loop.end() - 1)
            clock = CLOCK.search(condition)
            if clock:
                bad.append('%s: a %s loop waits on %s itself (wait with fixtures::pollUntil of '
                           'tests/support/polling/poll.h, which keeps the one patience)' %
                           (where, loop.group(1), ' '.join(clock.group(0).split())))
        for timed in TIMED.finditer(code):
            if ELAPSED.search(loop_condition(codes, index, timed.end() - 1)):
                bad.append('%s: an assertion on how long something took (%s) (no outcome rests on the wall '
                           'clock: show speed in a benchmark, or judge what happened instead)' %
                           (where, timed.group(0).rstrip('( ')))
        if SKIP.search(code) and relative != JACK_RULE and \
                any(UNAVAILABLE.search(line) for line in codes[max(0, index - 3):index + 1]):
            bad.append('%s: skips a JACK test by itself (use SONNARIUS_REQUIRE_JACK_SERVER of %s, which fails '
                       'where SONNARIUS_REQUIRE_JACK=1 says the JACK tests must run)' % (where, JACK_RULE))
        compared = COMPARED.search(code)
        if compared and not any(b.startswith(where + ':') for b in bad):
            bad.append('%s: compares with a clock or a deadline (%s) (wait with fixtures::pollUntil, or in a '
                       'callback that cannot wait, ask a fixtures::Deadline of tests/support/polling/poll.h)' %
                       (where, ' '.join(compared.group(0).split())))
    return bad


def violations(root):
    bad = []
    for dirpath, subfolders, files in os.walk(os.path.join(root, 'tests')):
        subfolders.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_EXTENSIONS):
                continue
            path = os.path.join(dirpath, name)
            relative = os.path.relpath(path, root).replace(os.sep, '/')
            if relative.startswith(OWN_WAITS):
                continue
            with open(path, encoding='utf-8', errors='replace') as f:
                bad += faults_of(relative, f.read().split('\n'))
    return bad


def main():
    parser = argparse.ArgumentParser(description='Tests wait through the one poll helper, never in a deadline '
                                                 'loop of their own, judge nothing by the wall clock and skip '
                                                 'a JACK test only through its one rule.')
    parser.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'),
                        help='the repository (default: the one holding this script)')
    args = parser.parse_args()
    if not os.path.isdir(os.path.join(args.root, 'tests')):
        parser.error('%s holds no tests folder' % args.root)
    return report('check-test-waits', violations(args.root), '%d wait(s), timed assertion(s) or JACK skip(s) outside their one place')


if __name__ == '__main__':
    sys.exit(main())
