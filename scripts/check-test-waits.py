#!/usr/bin/env python3
"""Tests wait through the one poll helper, never in a deadline loop of their own, judge no outcome
by the wall clock (they read it and sleep on it nowhere but where a list names the place), and leave
a JACK test only through the one rule for a missing server.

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
  clock     a reading of the real clock (steady_clock::now(), system_clock::now(), steadyNs(),
            nowMs(), clock_gettime, ...): no outcome rests on a wall-clock time, so the clock is the
            test's (a clock the code under test is given and the test moves), and a wait is the
            poll helper's; a loop that reads it, in a test or in support code, is a deadline loop
  sleep     a sleep (sleep_for, sleep_until, usleep, nanosleep, sleep): a sleep to let a real-clock
            expiry pass, or to see that something did not happen, rests on the machine's speed

A place that must read the real clock or sleep (a test of the clock itself, a stand-in program
that paces itself, a reader kept slow on purpose) is named in ROOT/scripts/check-test-waits-
exceptions.txt, a line per file, kind and the functions that hold it (a test named Suite.Name):
"<file>:<function>[,<function>...] <kind> <reason>". An exception that names no place any more,
or a function its file does not define, fails too.

Exit 0 when every rule holds, 1 (each fault on standard error, by file and line) when one does not,
2 for a malformed command line or exception list."""
import argparse
import os
import re
import sys

sys.dont_write_bytecode = True  # no cache beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from source_folders import Exception as Excepted, code_texts, function_bodies, report  # noqa: E402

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
# The real clock, read: a clock type's now(), the platform's and the C library's readings. A fake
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
SLEEP = re.compile(r'\b(?:std::)?this_thread::sleep_(?:for|until)\s*\(|'
                   r'(?<![\w.>:])(?:::)?(?:usleep|nanosleep|clock_nanosleep|sleep)\s*\(')
ASSIGNED = re.compile(r'\b([A-Za-z_]\w*)\s*(?:(?<![=!<>])=(?!=)|\{)')
EXCEPTIONS = 'scripts/check-test-waits-exceptions.txt'
KINDS = ('clock', 'sleep')
TEST_NAME = re.compile(r'^([A-Za-z_]\w*)\.([A-Za-z_]\w*)$')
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


# What before a name makes it a declaration or a definition (std::uint64_t nowMs() const override),
# not a call: a type's last word.
DECLARED_BEFORE = re.compile(r'([A-Za-z_]\w*|[>&*])\s+$')
KEYWORDS_BEFORE_A_CALL = {'return', 'co_return', 'throw', 'case', 'else', 'do', 'and', 'or', 'not'}


def places_of(lines):
    """(line, kind, what) of each reading of the real clock and each sleep of a source."""
    found = []
    for index, code in enumerate(codes_of(lines)):
        for kind, pattern in (('clock', REAL_CLOCK), ('sleep', SLEEP)):
            for match in pattern.finditer(code):
                before = DECLARED_BEFORE.search(code[:match.start()])
                if before and before.group(1) not in KEYWORDS_BEFORE_A_CALL:
                    continue  # a function of that name declared or defined
                found.append((index + 1, kind, ' '.join(match.group(0).rstrip('( ').split())))
    return found


def bodies_of(text, function):
    """The (first, last) lines of a function a test source defines, or of a test named Suite.Name."""
    code, _ = code_texts(text)
    test = TEST_NAME.match(function)
    if not test:
        return function_bodies(code, function)
    found = []
    for match in re.finditer(r'\bTEST(?:_F|_P)?\s*\(\s*%s\s*,\s*%s\s*\)' % test.groups(), code):
        opening = code.find('{', match.end())
        depth = 0
        for j in range(opening, len(code)):
            depth += {'{': 1, '}': -1}.get(code[j], 0)
            if depth == 0:
                found.append((code.count('\n', 0, match.start()) + 1, code.count('\n', 0, j) + 1))
                break
    return found


PLACE_WORDS = {
    'clock': 'reads the real clock (%s): no outcome rests on a wall-clock time; give the code under test a clock '
             'the test moves, wait with fixtures::pollUntil, or name the place in %s with its reason',
    'sleep': 'sleeps (%s): a sleep lets a real-clock expiry pass or looks for what did not happen on the '
             'machine\'s time; move the clock the code is given, wait for the thing itself with fixtures::pollUntil, '
             'or name the place in %s with its reason',
}


# "<file>:<function or Suite.Test>[,...]": a function as the code names it, or a test.
PLACE = re.compile(r'^([^:\s]+):((?:[A-Za-z_~][\w~]*(?:(?:::|\.)[A-Za-z_~][\w~]*)*)'
                   r'(?:,[A-Za-z_~][\w~]*(?:(?:::|\.)[A-Za-z_~][\w~]*)*)*)$')


def read_exceptions(root):
    """The exceptions of ROOT/scripts/check-test-waits-exceptions.txt; exit 2 for a malformed line."""
    path = os.path.join(root, EXCEPTIONS)
    found = []
    if not os.path.exists(path):
        return found
    for number, line in enumerate(open(path, encoding='utf-8'), 1):
        line = line.split('#', 1)[0].strip()
        if not line:
            continue
        parts = line.split(None, 2)
        place = PLACE.match(parts[0])
        if len(parts) < 3 or parts[1] not in KINDS or not place:
            print('%s:%d: want "<file>:<function or Suite.Test>[,...] <kind> <reason>" with a kind of %s' %
                  (EXCEPTIONS, number, ', '.join(KINDS)), file=sys.stderr)
            sys.exit(2)
        found.append(Excepted(place.group(1), parts[1], tuple(place.group(2).split(',')), parts[2], number))
    return found


def violations(root):
    bad = []
    exceptions = read_exceptions(root)
    used = set()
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
            lines = text.split('\n')
            named_here = [e for e in exceptions if e.path == relative]
            bodies = {}
            for e in named_here:
                for function in e.functions:
                    bodies[function] = bodies_of(text, function)
                    if not bodies[function]:
                        bad.append('%s:%d: %s names the function %s, which it does not define' %
                                   (EXCEPTIONS, e.line, relative, function))
            # Where reading the clock is named with its reason, so are the assertions on its readings
            # (a stamp judged between two readings of the clock it must be on).
            reads_clock = [(first, last) for e in named_here if e.kind == 'clock'
                           for f in e.functions for first, last in bodies[f]]
            for fault in faults_of(relative, lines):
                line = int(fault.split(':')[1])
                if 'an assertion on how long' in fault and any(first <= line <= last for first, last in reads_clock):
                    continue
                bad.append(fault)
            for line, kind, what in places_of(lines):
                named = [e for e in named_here if e.kind == kind and
                         any(first <= line <= last for f in e.functions for first, last in bodies[f])]
                if named:
                    used.update(e.line for e in named)
                    continue
                bad.append('%s:%d: %s' % (relative, line, PLACE_WORDS[kind] % (what, EXCEPTIONS)))
    for e in exceptions:
        if e.line not in used:
            bad.append('%s:%d: %s %s names no %s any more: remove the line' %
                       (EXCEPTIONS, e.line, e.path, e.kind, 'reading of the clock' if e.kind == 'clock' else 'sleep'))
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
    return report('check-test-waits', violations(args.root),
                  '%d wait(s), clock reading(s), sleep(s), timed assertion(s) or JACK skip(s) outside their one place')


if __name__ == '__main__':
    sys.exit(main())
