#!/usr/bin/env python3
"""The check of the tests' waits passes on the repository, and on a planted tree names each loop
that waits on a clock or a deadline of its own and each comparison with one, by file and line,
while it lets the poll helper's own folder, the window tests' event loop, elapsed times, a
Deadline asked in a callback, a fake clock's member and words in comments and messages be."""
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache beside the sources
from planted_tree import REPOSITORY, expect_run, report, run_script, write  # noqa: E402

PLANTED = 'tests/x/planted_test.cpp'


def run(root):
    return run_script('check-test-waits.py', '--root', root)


def main():
    failures = []
    code, err = run(REPOSITORY)
    if code != 0:
        failures.append('the repository has waits outside the poll helper:\n' + err)
    # (name, file, source, expected exit code, what must be said)
    cases = [
        ('a deadline loop', PLANTED,
         'const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);\n'
         'while (!done && std::chrono::steady_clock::now() < deadline)\n'
         '    std::this_thread::sleep_for(std::chrono::milliseconds(10));\n', 1,
         [PLANTED + ':3: a while loop waits on now()']),
        ('a loop on a named deadline over two lines', PLANTED,
         'while (!done &&\n       clock.now() < until) {\n}\n', 1, [PLANTED + ':2: a while loop waits on now()']),
        ('a for loop that reads the clock', PLANTED,
         'for (int i = 0; i < 100 || std::chrono::steady_clock::now() - start < pause; ++i) {}\n', 1,
         [PLANTED + ':2: a for loop waits on now()']),
        ('a do loop on a deadline', PLANTED, 'do {\n    look();\n} while (!seen && !patience.passed());\n', 1,
         [PLANTED + ':4: a while loop waits on .passed()']),
        ('a loop whose body gives up at a deadline', PLANTED,
         'for (;;) {\n    if (seen) break;\n    if (std::chrono::steady_clock::now() > deadline) return false;\n}\n', 1,
         [PLANTED + ':4: compares with a clock or a deadline (std::chrono::steady_clock::now() >)']),
        ('a deadline compared the other way round', PLANTED, 'if (waitDeadline <= Clock::now()) return;\n', 1,
         [PLANTED + ':2: compares with a clock or a deadline (waitDeadline <=)']),
        ('an assertion on how long a close took', PLANTED,
         'const auto start = std::chrono::steady_clock::now();\nASSERT_TRUE(w.close());\n'
         'EXPECT_LT(std::chrono::steady_clock::now() - start,\n          limits.stall);\n', 1,
         [PLANTED + ':4: an assertion on how long something took (EXPECT_LT)']),
        ('a JACK test that skips by itself', PLANTED,
         'JackDummyServer server(48000, 256);\nif (!server.unavailable().empty()) {\n    endChild();\n'
         '    GTEST_SKIP() << server.unavailable();\n}\n', 1,
         [PLANTED + ':5: skips a JACK test by itself']),
        ('the one rule for a missing JACK server', 'tests/support/audio/jack_required.h',
         'if (!(server).unavailable().empty()) GTEST_SKIP() << (server).unavailable();\n', 0, []),
        ('a clock that must not go back', PLANTED,
         'const std::uint64_t t = clock.now();\nEXPECT_GE(clock.now(), t);\n', 0, []),
        ('a skip for another reason', PLANTED,
         'if (!std::filesystem::exists("/dev/snd")) GTEST_SKIP() << "no sound card";\n', 0, []),
        ('the poll helper itself', 'tests/support/polling/poll.h',
         'while (std::chrono::steady_clock::now() < deadline) {}\n', 0, []),
        ('the window tests\' event loop', 'tests/support/gui/event_loop.cpp',
         'while (pending() != 0 && std::chrono::steady_clock::now() < end) iteration(0);\n', 0, []),
        ('waits through the helper', PLANTED,
         'const fixtures::Deadline soaked(std::chrono::milliseconds(1500));\n'
         'fixtures::pollUntil([&] { return soaked.passed() && seen.load(); });\n'
         'if (inside() || patience.passed()) dismiss();\n', 0, []),
        ('elapsed times and a fake clock', PLANTED,
         'const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();\n'
         'while (f.now < 3000) f.tick(100);\n'
         'EXPECT_LT(values[i], limit);\nstd::cout << deadlineText << "\\n";\n', 0, []),
        ('words in comments and messages', PLANTED,
         '// while (std::chrono::steady_clock::now() < deadline) would spin\n'
         '/* if (now() > deadline)\n   return; */\n'
         'EXPECT_TRUE(ok) << "while (now() < deadline)";\n', 0, []),
    ]
    for name, planted, source, expected, said in cases:
        with tempfile.TemporaryDirectory() as root:
            write(root, planted, '#include <chrono>\n' + source)
            expect_run(failures, name, run(root), expected, said)
    with tempfile.TemporaryDirectory() as root:
        code, err = run(root)
        if code != 2:
            failures.append('a root without tests: exit code %d, expected 2\n%s' % (code, err))
    return report(failures)


if __name__ == '__main__':
    sys.exit(main())
