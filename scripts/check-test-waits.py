#!/usr/bin/env python3
"""Tests wait through the one poll helper, never in a deadline loop of their own, assert no time a
clock measured, and leave a JACK test only through the one rule for a missing server.

    scripts/check-test-waits.py [--root DIR]

A test that waits for another thread or process looks again and again until the thing holds or a
deadline passes. tests/support/polling/poll.h is the one place that does this (pollUntil, and
Deadline for a callback that cannot wait itself, such as a timer inside a dialog's own loop), with
one patience that a passing run never comes near on two loaded cores; the window tests' event loop
(tests/support/gui/event_loop.cpp) is built on the same terms. A loop written in a test itself
picks its own deadline and pause, spins or sleeps as it likes, and forgets what it was waiting for
when the deadline passes. This check reads every source under DIR/tests outside those two places
(comments and string literals left out) and fails on what only the text shows:
  loop      a while or for loop whose condition reads a clock (now()), a deadline (a name holding
            "deadline") or a Deadline's passed(), or whose body reads the real clock (a deadline
            loop of support code's own): wait with pollUntil
  deadline  a comparison (<, >, <=, >=) of a clock's reading (now()) or of a name holding
            "deadline": the poll helper keeps the deadline (pollUntil, Deadline)
  timed     an assertion (EXPECT_/ASSERT_ LT, LE, GT, GE) on a time measured with a clock (now() less a
            time, or a time less now()): how long something took on a shared, loaded machine proves nothing (speed goals are benchmarks)
            or held in a variable first (seconds = now() - start; EXPECT_LE(blocks, 187.5 * seconds))
  skip      a GTEST_SKIP for a JACK server that did not start (a statement reading unavailable()):
            SONNARIUS_REQUIRE_JACK_SERVER (tests/support/audio/jack_required.h) skips only where
            the machine need not run JACK, and fails where SONNARIUS_REQUIRE_JACK=1 says it must

A test's every reading of the real clock and every sleep or wait on descriptors, however it is
spelt (an alias, a pointer to now, a pasted name), is scripts/check-symbols.py's to refuse, in what
the compiler made; a place that must read the clock is named in its list,
scripts/check-symbols-exceptions.txt, and the assertions on its readings there pass this check too
(a stamp judged between two readings of the clock it must be on).

Exit 0 when every rule holds, 1 (each fault on standard error, by file and line) when one does not,
2 for a malformed command line or exception list."""
import argparse
import importlib.util
import os
import re
import sys

sys.dont_write_bytecode = True  # no cache beside the scripts
SCRIPTS = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, SCRIPTS)
from source_folders import code_texts, function_bodies, read_exceptions, report  # noqa: E402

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
# The real clock's readings as spelt, for what no object shows: a deadline loop's body and a time
# measured into a variable (check-symbols.py refuses the readings themselves, however spelt). A fake
# clock's member (clock.now(), clock.nowMs()) is the test's own.
REAL_CLOCK = re.compile(
    r'\b(?:\w+::)*(?:steady_clock|system_clock|high_resolution_clock|utc_clock|file_clock|Clock)::now\s*\(\s*\)|'
    r'(?<![\w.>])(?:(?:::)?(?:sonnarius|platform)::)*(?:steadyNs|nowMs|nowUs|bootTimeMs|readTsc)\s*\(\s*\)|'
    r'(?<![\w.>])(?:::)?(?:clock_gettime|gettimeofday|timespec_get)\s*\(|'
    r'(?<![\w.>])(?:::)?(?:std::)?time\s*\(\s*(?:nullptr|NULL|0)\s*\)')
# The real clock's reading less a time or a time less it, and a reading compared: what a deadline
# loop does with it.
REAL_ELAPSED = re.compile(r'(?:%s)\s*-(?!>)|-\s*(?:%s)' % (REAL_CLOCK.pattern, REAL_CLOCK.pattern))
REAL_COMPARED = re.compile(r'(?:%s)\s*(?:-(?!>)|%s)|(?:-|%s)\s*(?:%s)' %
                           (REAL_CLOCK.pattern, r'(?<![<>\-])(?:<=|>=|<|>)(?![<>=])', r'(?<![<>\-])(?:<=|>=|<|>)(?![<>=])',
                            REAL_CLOCK.pattern))
ASSIGNED = re.compile(r'\b([A-Za-z_]\w*)\s*(?:(?<![=!<>])=(?!=)|\{)')
# The places check-symbols.py lets read the clock, with their reasons.
EXCEPTIONS = 'scripts/check-symbols-exceptions.txt'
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


def loop_body(codes, number, column):
    """The text of the braces of a loop whose parentheses open at codes[number][column] (empty for a
    loop without braces), over as many lines as it takes."""
    depth, text, seen_condition, inside = 0, '', False, False
    for index in range(number, len(codes)):
        line = codes[index][column:] if index == number else codes[index]
        for char in line:
            if not seen_condition:
                if char == '(':
                    depth += 1
                elif char == ')':
                    depth -= 1
                    if depth == 0:
                        seen_condition = True
                continue
            if not inside:
                if char == '{':
                    inside, depth = True, 1
                elif not char.isspace():
                    return ''
                continue
            if char == '{':
                depth += 1
            elif char == '}':
                depth -= 1
                if depth == 0:
                    return text
            text += char
        text += '\n'
    return text


def measured_names(codes):
    """The names a source gives a time measured on the real clock: assigned its reading less a time
    (steady_clock::now() - start), or a difference with a name that holds such a reading or time."""
    readings, measured = set(), set()
    for code in codes:
        for assigned in ASSIGNED.finditer(code):
            value = code[assigned.end():]
            if REAL_ELAPSED.search(value) or any(re.search(r'\b%s\s*-(?!>)|-\s*%s\b' % (n, n), value)
                                                 for n in readings | measured):
                measured.add(assigned.group(1))
            elif REAL_CLOCK.match(value.strip()):
                readings.add(assigned.group(1))
    return measured


def faults_of(relative, lines):
    """The faults of one test source, each a line."""
    bad = []
    codes = codes_of(lines)
    measured = measured_names(codes)
    for index, code in enumerate(codes):
        where = '%s:%d' % (relative, index + 1)
        for loop in LOOP.finditer(code):
            condition = loop_condition(codes, index, loop.end() - 1)
            clock = CLOCK.search(condition)
            if not clock:
                compared = REAL_COMPARED.search(loop_body(codes, index, loop.end() - 1))
                clock = REAL_CLOCK.search(compared.group(0)) if compared else None
            if clock:
                bad.append('%s: a %s loop waits on %s itself (wait with fixtures::pollUntil of '
                           'tests/support/polling/poll.h, which keeps the one patience)' %
                           (where, loop.group(1), ' '.join(clock.group(0).split())))
        for timed in TIMED.finditer(code):
            asserted = loop_condition(codes, index, timed.end() - 1).split('<<')[0]
            held = [] if ELAPSED.search(asserted) else \
                sorted(n for n in measured if re.search(r'\b%s\b' % re.escape(n), asserted))
            if ELAPSED.search(asserted) or held:
                bad.append('%s: an assertion on how long something took (%s%s) (no outcome rests on the wall '
                           'clock: show speed in a benchmark, or judge what happened instead)' %
                           (where, timed.group(0).rstrip('( '), ', measured in %s' % held[0] if held else ''))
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
    spec = importlib.util.spec_from_file_location('check_symbols', os.path.join(SCRIPTS, 'check-symbols.py'))
    symbols = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(symbols)
    reading_clock = [e for e in read_exceptions(root, EXCEPTIONS, symbols.OWN_KINDS) if e.kind == 'clock']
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
                text = f.read()
            # Where reading the clock is named with its reason, so are the assertions on its readings
            # (a stamp judged between two readings of the clock it must be on).
            named = [f for e in reading_clock if e.path == relative for f in e.functions]
            code = code_texts(text)[0] if named else ''
            reads_clock = [body for f in named for body in function_bodies(code, f)]
            for fault in faults_of(relative, text.split('\n')):
                line = int(fault.split(':')[1])
                if 'an assertion on how long' in fault and any(first <= line <= last for first, last in reads_clock):
                    continue
                bad.append(fault)
    return bad


def main():
    parser = argparse.ArgumentParser(description='Tests wait through the one poll helper, never in a deadline '
                                                 'loop of their own, assert no time measured and skip a JACK '
                                                 'test only through its one rule.')
    parser.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'),
                        help='the repository (default: the one holding this script)')
    args = parser.parse_args()
    if not os.path.isdir(os.path.join(args.root, 'tests')):
        parser.error('%s holds no tests folder' % args.root)
    return report('check-test-waits', violations(args.root),
                  '%d deadline loop(s), comparison(s) with a clock, timed assertion(s) or JACK skip(s) outside their '
                  'one place')


if __name__ == '__main__':
    sys.exit(main())
