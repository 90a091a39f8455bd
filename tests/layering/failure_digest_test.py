#!/usr/bin/env python3
"""The digest of a failed ctest run names each failed ctest test and test case with the first lines
of why (a test's failure, a sanitizer's report, a timeout), says nothing of a run that passed, and
stays within its line limit."""
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache beside the sources
from planted_tree import SCRIPTS, report  # noqa: E402

FAILED_RUN = """\
 12/153 Test  #73: test_program.shard4 ....................***Failed  469.57 sec
Cannot connect to server socket err = No such file or directory
tests/player/program/player_run_test.cpp:1468: Failure
Expected equality of these values:
  code
    Which is: 1
  0
[  FAILED  ] PlayerRun.ATerminationSignalEndsAPlayingRunThroughItsShutdown (18652 ms)
 13/153 Test  #74: test_tools.shard0 ......................   Passed   98.21 sec
 14/153 Test  #80: test_app.shard1 ........................***Timeout 900.02 sec
 16/153 Test  #82: test_engine.shard1 .....................***Failed    4.10 sec
WARNING: ThreadSanitizer: data race (pid=77)
  Write of size 8 at 0x7b0400000010 by thread T2:
 15/153 Test  #81: test_audio.shard2 ......................Subprocess aborted***Exception:  12.00 sec
==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010
READ of size 4 at 0x602000000010 thread T0
    #0 0x4a1b2c in sonnarius::audio::Ring::pop() audio/ring.cpp:40
"""
PASSED_RUN = " 13/153 Test  #74: test_tools.shard0 ......................   Passed   98.21 sec\n"


def run_digest(path, *limit):
    # The bound only ends a digest that waits on a FIFO; a run that works takes well under a second.
    result = subprocess.run([sys.executable, os.path.join(SCRIPTS, 'failure-digest.py'), path, *limit],
                            capture_output=True, text=True, timeout=300)
    return result.returncode, result.stdout, result.stderr


def digest(text, *limit):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, 'ctest-output.txt')
        with open(path, 'w') as out:
            out.write(text)
        code, out, _ = run_digest(path, *limit)
        return code, out


def main():
    failures = []
    # (name, ctest output, limit, lines that must be said, lines that must not)
    cases = [
        ('a failed run', FAILED_RUN, (), [
            'test_program.shard4: Failed', 'test_app.shard1: Timeout', 'test_audio.shard2: Subprocess aborted',
            '  failed: PlayerRun.ATerminationSignalEndsAPlayingRunThroughItsShutdown',
            '  tests/player/program/player_run_test.cpp:1468: Failure', '        Which is: 1',
            'test_engine.shard1: Failed', '  WARNING: ThreadSanitizer: data race (pid=77)',
            '  ==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010',
            '        #0 0x4a1b2c in sonnarius::audio::Ring::pop() audio/ring.cpp:40'
        ], ['test_tools.shard0', 'Cannot connect']),
        ('a run that passed', PASSED_RUN, (), [], ['test_tools.shard0']),
        ('a limit of five lines', FAILED_RUN, ('5',), ['  ... '], ['==4242==']),
    ]
    for name, text, limit, said, unsaid in cases:
        code, out = digest(text, *limit)
        if code != 0:
            failures.append('%s: exit code %d' % (name, code))
        lines = out.splitlines()
        for line in said:
            if not any(l.startswith(line) for l in lines):
                failures.append('%s: does not say %r:\n%s' % (name, line, out))
        for word in unsaid:
            if word in out:
                failures.append('%s: says %r:\n%s' % (name, word, out))
        if limit and len(lines) > int(limit[0]) + 1:
            failures.append('%s: %d lines, past the limit:\n%s' % (name, len(lines), out))
    code, _ = digest(FAILED_RUN, 'many')
    if code != 2:
        failures.append('a limit that is no number: exit code %d, expected 2' % code)
    # A FIFO nobody writes in the output's place is refused at once, not waited on.
    with tempfile.TemporaryDirectory() as folder:
        fifo = os.path.join(folder, 'ctest-output.txt')
        os.mkfifo(fifo)
        try:
            code, _, err = run_digest(fifo)
        except subprocess.TimeoutExpired:
            code, err = None, 'waited on the FIFO'
        if code != 1 or 'not a regular file' not in err:
            failures.append('a FIFO as the output: exit code %s, expected 1 and "not a regular file":\n%s' % (code, err))
    return report(failures)


if __name__ == '__main__':
    sys.exit(main())
