// Children of the programs: each ends with the thread that started it (its parent's death), and a
// start that fails names its step.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/child_process.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/polling/child_process.h"

namespace sonnarius {
namespace {

// A child never outlives what started it: the thread that started it ends (as the whole parent
// does when it is killed), and the child gets the signal it asked for. `sleep` stood in for a
// child of mididsp=compare, which played and recorded on, out of Ctrl-C's reach, after its parent
// was killed.
TEST(ChildProcess, AChildEndsWithTheThreadThatStartedIt) {
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(::strsignal(signal));
        platform::StartedChild started;
        std::thread parent([&] {
            platform::ChildProgram child;
            child.argv = {"/bin/sleep", "600"};
            child.parentDeathSignal = signal;
            started = platform::startChild(child);
        });
        parent.join();
        ASSERT_GT(started.pid, 0) << std::strerror(started.error);
        fixtures::ChildProcess sleeper(started.pid);
        ASSERT_TRUE(fixtures::pollUntil([&] { return !sleeper.running(); })) << "it outlived its parent";
        EXPECT_EQ(sleeper.endingSignal(), signal);
    }
}

// A start that fails says which step and why.
TEST(ChildProcess, AStartThatFailsNamesItsStep) {
    fixtures::TempFolder tmp;
    struct Case {
        const char* name;
        platform::ChildProgram program;
        platform::ChildStep step;
        int error;
    };
    platform::ChildProgram missingProgram;
    missingProgram.argv = {(tmp / "no-such-program").string()};
    platform::ChildProgram missingFolder;
    missingFolder.argv = {"/bin/true"};
    missingFolder.folder = tmp / "no-such-folder";
    platform::ChildProgram closedOutput;
    closedOutput.argv = {"/bin/true"};
    closedOutput.output = 1000;  // no such descriptor
    const Case cases[] = {{"no program", missingProgram, platform::ChildStep::run, ENOENT},
                          {"no folder", missingFolder, platform::ChildStep::folder, ENOENT},
                          {"no output", closedOutput, platform::ChildStep::output, EBADF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::StartedChild started = platform::startChild(c.program);
        EXPECT_EQ(started.pid, -1);
        EXPECT_EQ(started.failed, c.step);
        EXPECT_EQ(started.error, c.error);
    }
}

}  // namespace
}  // namespace sonnarius
