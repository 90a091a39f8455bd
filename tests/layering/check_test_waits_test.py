#!/usr/bin/env python3
"""The check of the tests' waits passes on the repository, and on a planted tree names each loop
that waits on a clock or a deadline of its own (support code's too) and each comparison with one,
and an assertion on a time the real clock measured, written inline or held in a variable, by file
and line, while it lets the poll helper's own folder, the window tests' event loop, a Deadline asked
in a callback, a fake clock's members, a clock of a test's own defined, the assertions of a test
that check-symbols.py's list names as reading the clock with a reason, and words in comments and
messages be. (The readings of the clock and the sleeps themselves are check-symbols.py's.)"""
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
        ('a fake clock', PLANTED,
         'const auto opened = mix.now() - start;\nEXPECT_LT(opened, 480u);\n'
         'while (f.now < 3000) f.tick(100);\nclock.set(clock.nowMs() + 5);\n'
         'EXPECT_LT(values[i], limit);\nstd::cout << deadlineText << "\\n";\n', 0, []),
        ('a time measured on the real clock held in a variable', PLANTED,
         'const auto start = std::chrono::steady_clock::now();\nplay();\n'
         'const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();\n'
         'EXPECT_LE(blocks, static_cast<std::uint64_t>(187.5 * seconds + 4)) << seconds << " s";\n', 1,
         [PLANTED + ':5: an assertion on how long something took (EXPECT_LE, measured in seconds)']),
        ('a difference of two readings held in a variable', PLANTED,
         'const std::uint64_t before = platform::steadyNs();\nclose();\nconst std::uint64_t after = steadyNs();\n'
         'const std::uint64_t took = after - before;\nASSERT_GE(took,\n          kLeast);\n', 1,
         [PLANTED + ':6: an assertion on how long something took (ASSERT_GE, measured in took)']),
        ('a deadline loop of support code', 'tests/support/common/client.cpp',
         'bool Client::readLine(std::string& line, int timeoutMs) {\n'
         '    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);\n'
         '    for (;;) {\n'
         '        if (take(line)) return true;\n'
         '        const auto left = deadline -\n'
         '                          std::chrono::steady_clock::now();\n'
         '        if (left.count() <= 0 || !receive(left)) return false;\n'
         '    }\n}\n', 1,
         ['tests/support/common/client.cpp:4: a for loop waits on std::chrono::steady_clock::now() itself']),
        ('a clock of the test\'s own, defined', 'tests/support/pages/own_clock.h',
         'struct OwnClock : StreamClock {\n    std::uint64_t nowMs() const override { return ms; }\n'
         '    std::uint64_t ms = 5;\n};\nstatic std::uint64_t steadyNs() { return 1; }\n', 0, []),
        ('words in comments and messages', PLANTED,
         '// while (std::chrono::steady_clock::now() < deadline) would spin\n'
         '/* if (now() > deadline)\n   return; */\n'
         'EXPECT_TRUE(ok) << "while (now() < deadline)";\n', 0, []),
    ]
    for name, planted, source, expected, said in cases:
        with tempfile.TemporaryDirectory() as root:
            write(root, planted, '#include <chrono>\n' + source)
            expect_run(failures, name, run(root), expected, said)
    # A test that check-symbols.py's list names as reading the clock, with its reason, passes with its
    # assertions on the readings; another test of the file, or one named for a sleep, does not; a line
    # of the list without its reason is refused.
    excepted = ('TEST(Clock, StampBetweenReadings) {\n    const auto start = platform::steadyNs() - 2000;\n'
                '    const auto t = stamp();\n    EXPECT_GE(t, (platform::steadyNs() - start) / 1000);\n}\n'
                'TEST(Clock, Other) {\n    const auto start = platform::steadyNs();\n    work();\n'
                '    EXPECT_LT(platform::steadyNs() - start, 2000u);\n}\n')
    listed = 'scripts/check-symbols-exceptions.txt'
    lists = [
        ('the test named', 'tests/x/planted_test.cpp:Clock.StampBetweenReadings clock a stamp between readings\n', 1,
         [PLANTED + ':10: an assertion on how long something took (EXPECT_LT, measured in start)']),
        ('a test named for a sleep', 'tests/x/planted_test.cpp:Clock.StampBetweenReadings,Clock.Other sleep a pause\n',
         1, [PLANTED + ':5: an assertion on how long something took (EXPECT_GE, measured in start)',
             PLANTED + ':10: an assertion on how long something took (EXPECT_LT, measured in start)']),
        ('a line without its reason', 'tests/x/planted_test.cpp:Clock.Other clock\n', 2, []),
    ]
    for name, text, expected, said in lists:
        with tempfile.TemporaryDirectory() as root:
            write(root, PLANTED, '#include <chrono>\n' + excepted)
            write(root, listed, text)
            code, err = run(root)
            expect_run(failures, name, (code, err), expected, said)
            if name == 'the test named' and PLANTED + ':5:' in err:
                failures.append('%s: an assertion of the named test was refused\n%s' % (name, err))
    with tempfile.TemporaryDirectory() as root:
        code, err = run(root)
        if code != 2:
            failures.append('a root without tests: exit code %d, expected 2\n%s' % (code, err))
    return report(failures)


if __name__ == '__main__':
    sys.exit(main())
