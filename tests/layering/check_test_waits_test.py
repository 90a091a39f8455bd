#!/usr/bin/env python3
"""The check of the tests' waits passes on the repository, and on a planted tree names each loop
that waits on a clock or a deadline of its own (support code's too) and each comparison with one,
each reading of the real clock and each sleep, and an assertion on a time the real clock measured,
written inline or held in a variable, by file and line, while it lets the poll helper's own folder,
the window tests' event loop, a Deadline asked in a callback, a fake clock's members, a clock of a
test's own defined, places its list names with a reason, and words in comments and messages be."""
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
         [PLANTED + ':5: an assertion on how long something took (EXPECT_LE, measured in seconds)',
          PLANTED + ':2: reads the real clock (std::chrono::steady_clock::now())']),
        ('a difference of two readings held in a variable', PLANTED,
         'const std::uint64_t before = platform::steadyNs();\nclose();\nconst std::uint64_t after = steadyNs();\n'
         'const std::uint64_t took = after - before;\nASSERT_GE(took,\n          kLeast);\n', 1,
         [PLANTED + ':6: an assertion on how long something took (ASSERT_GE, measured in took)',
          PLANTED + ':4: reads the real clock (steadyNs())']),
        ('a sleep to pass a real-clock expiry', PLANTED,
         '// Jobs expire 1.5 s after they were queued.\nstd::this_thread::sleep_for(std::chrono::milliseconds(1600));\n'
         'usleep(1000);\n', 1,
         [PLANTED + ':3: sleeps (std::this_thread::sleep_for)', PLANTED + ':4: sleeps (usleep)']),
        ('a deadline loop of support code', 'tests/support/common/client.cpp',
         'bool Client::readLine(std::string& line, int timeoutMs) {\n'
         '    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);\n'
         '    for (;;) {\n'
         '        if (take(line)) return true;\n'
         '        const auto left = deadline -\n'
         '                          std::chrono::steady_clock::now();\n'
         '        if (left.count() <= 0 || !receive(left)) return false;\n'
         '    }\n}\n', 1,
         ['tests/support/common/client.cpp:4: a for loop waits on std::chrono::steady_clock::now() itself',
          'tests/support/common/client.cpp:7: reads the real clock']),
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
    # A place named in the list with its reason passes, an assertion on its readings too; a second
    # place of the kind in another test of the file does not; a line that names no place any more, or
    # a test the file does not hold, fails; a line without its reason is refused.
    excepted = ('TEST(Clock, ReadingsAgree) {\n    const auto us = nowUs();\n    const auto ms = nowMs();\n'
                '    EXPECT_LE(us / 1000 - ms, 1u);\n}\n'
                'TEST(Clock, Other) {\n    std::this_thread::sleep_for(std::chrono::milliseconds(5));\n}\n'
                'void pace() { ::nanosleep(&pause, nullptr); }\n')
    lists = [
        ('the places named', 'tests/x/planted_test.cpp:Clock.ReadingsAgree clock the test of the clock itself\n'
                             'tests/x/planted_test.cpp:pace sleep a stand-in that paces itself\n', 1,
         [PLANTED + ':8: sleeps (std::this_thread::sleep_for)']),
        ('a stale line', 'tests/x/planted_test.cpp:Clock.ReadingsAgree,Clock.Other clock the test of the clock\n'
                         'tests/x/planted_test.cpp:pace sleep a stand-in\n'
                         'tests/x/planted_test.cpp:Clock.Gone sleep gone\n'
                         'tests/x/planted_test.cpp:Clock.Other sleep now named\n'
                         'tests/x/planted_test.cpp:pace clock never read there\n', 1,
         ['scripts/check-test-waits-exceptions.txt:3: tests/x/planted_test.cpp names the function Clock.Gone',
          'scripts/check-test-waits-exceptions.txt:5: tests/x/planted_test.cpp clock names no reading of the clock']),
        ('a line without its reason', 'tests/x/planted_test.cpp:pace sleep\n', 2, []),
    ]
    for name, listed, expected, said in lists:
        with tempfile.TemporaryDirectory() as root:
            write(root, PLANTED, '#include <chrono>\n' + excepted)
            write(root, 'scripts/check-test-waits-exceptions.txt', listed)
            expect_run(failures, name, run(root), expected, said)
            if name == 'the places named':
                code, err = run(root)
                for quiet in (':3:', ':4:', ':5:', ':10:'):
                    if PLANTED + quiet in err:
                        failures.append('%s: a named place was refused (%s)\n%s' % (name, quiet, err))
    with tempfile.TemporaryDirectory() as root:
        code, err = run(root)
        if code != 2:
            failures.append('a root without tests: exit code %d, expected 2\n%s' % (code, err))
    return report(failures)


if __name__ == '__main__':
    sys.exit(main())
