#!/usr/bin/env python3
"""The check of the window tests passes on the repository, and on a planted tree names each raw
run of events, check right after one pass and list of test patterns that CMake would not split, by
file, line and kind, while it lets the helpers' own folder, a pass whose line says why it is enough,
a pass followed by a wait, and words in comments and messages be. (The toolkit's synthetic input and
a sleep in a window test are check-symbols.py's, in what the compiler made.)"""
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache beside the sources
from planted_tree import REPOSITORY, expect_run, report, run_script, write  # noqa: E402

PLANTED = 'tests/x/windows/planted_test.cpp'
OTHER = 'tests/x/logic/planted_test.cpp'
HELPER = 'tests/support/gui/event_loop.cpp'


def run(root):
    return run_script('check-window-tests.py', '--root', root)


def main():
    failures = []
    code, err = run(REPOSITORY)
    if code != 0:
        failures.append('the repository breaks a rule of the window tests:\n' + err)
    # (name, file, source, expected exit code, what must be said)
    cases = [
        ('a yield', PLANTED, 'wxYield();\n', 1, [PLANTED + ':2 runs events with wxYield']),
        ('the application\'s yield', PLANTED, 'wxTheApp->Yield(true);\n', 1, [PLANTED + ':2 runs events with Yield']),
        ('pending events run', OTHER, 'wxTheApp->ProcessPendingEvents();\n', 1,
         [OTHER + ':2 runs events with ProcessPendingEvents']),
        ('a check after one pass', PLANTED, 'frame->SetClientSize(500, 860);\nrunPendingEvents();\n\n'
         '// the buttons\nEXPECT_LE(right, 500);\n', 1, [PLANTED + ':3 checks right after one runPendingEvents() pass']),
        ('an assertion after one pass of the namespace', OTHER,
         'gui::testing::runPendingEvents();\nASSERT_EQ(shown, 2);\n', 1,
         [OTHER + ':2 checks right after one runPendingEvents() pass']),
        ('a pass that says why it is enough', PLANTED,
         'runPendingEvents();  // one pass: a close it had posted would run in it\nEXPECT_FALSE(closed);\n', 0, []),
        ('a pass and a wait', PLANTED,
         'runPendingEvents();\nEXPECT_TRUE(runEventsUntil([&] { return shown; }, std::chrono::minutes(2)));\n', 1,
         [PLANTED + ':2 checks right after one runPendingEvents() pass']),
        ('a pass before other work', PLANTED, 'runPendingEvents();\nframe->relayout();\nEXPECT_TRUE(laid);\n', 0, []),
        ('the helpers themselves', HELPER, 'wxUIActionSimulator mouse;\nwxTheApp->Yield(true);\n', 0, []),
        ('words in comments and messages', PLANTED,
         '// wxYield() and sleep_for(1) would not wait for the thing\n/* wxUIActionSimulator\n   usleep(1) */\n'
         'EXPECT_TRUE(ok) << "wxYield() ran; runPendingEvents();";\n', 0, []),
    ]
    for name, planted, source, expected, said in cases:
        with tempfile.TemporaryDirectory() as root:
            write(root, planted, '#include "tests/support/gui/event_loop.h"\n' + source)
            expect_run(failures, name, run(root), expected, said)
    # (name, CMake text, expected exit code, what must be said)
    cmake_cases = [
        ('patterns listed with brackets', 'set_tests_properties(t PROPERTIES\n  FAIL_REGULAR_EXPRESSION '
         '"\\\\] 0 tests from;\\\\[  SKIPPED \\\\]")\n', 1,
         ['cmake/planted.cmake:2 lists patterns in FAIL_REGULAR_EXPRESSION with a bracket']),
        ('one pattern with a bracket', 'set_tests_properties(t PROPERTIES FAIL_REGULAR_EXPRESSION "\\\\] 0 tests from")\n',
         0, []),
        ('patterns listed without brackets', 'set_tests_properties(t PROPERTIES PASS_REGULAR_EXPRESSION '
         '" 0 tests from ;  SKIPPED ")\n', 0, []),
    ]
    for name, text, expected, said in cmake_cases:
        with tempfile.TemporaryDirectory() as root:
            write(root, 'tests/x/windows/planted_test.cpp', '\n')
            write(root, 'cmake/planted.cmake', text)
            expect_run(failures, name, run(root), expected, said)
    with tempfile.TemporaryDirectory() as root:
        code, err = run(root)
        if code != 2:
            failures.append('a root without tests: exit code %d, expected 2\n%s' % (code, err))
    return report(failures)


if __name__ == '__main__':
    sys.exit(main())
