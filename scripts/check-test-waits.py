#!/usr/bin/env python3
"""Tests wait through the one poll helper, never in a deadline loop of their own.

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
                                                 'loop of their own.')
    parser.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'),
                        help='the repository (default: the one holding this script)')
    args = parser.parse_args()
    if not os.path.isdir(os.path.join(args.root, 'tests')):
        parser.error('%s holds no tests folder' % args.root)
    return report('check-test-waits', violations(args.root), '%d wait(s) outside the poll helper')


if __name__ == '__main__':
    sys.exit(main())
