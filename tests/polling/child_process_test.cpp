#include <signal.h>
#include <spawn.h>

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/polling/child_process.h"
#include "tests/support/polling/poll.h"

extern char** environ;

namespace {

using sonnarius::fixtures::ChildProcess;
using sonnarius::fixtures::pollUntil;

// Starts the shell with `script`.
ChildProcess shell(const char* script) {
    const char* argv[] = {"sh", "-c", script, nullptr};
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    return ChildProcess(pid);
}

// A poll that sees the program end reaps it: what is asked afterwards still answers from its real
// end (the exit code used to be thrown away there, and a stop or an exit code then gave -1).
TEST(ChildProcess, KeepsTheExitStatusAPollReaped) {
    ChildProcess child = shell("exit 3");
    EXPECT_FALSE(child.pollWhileRunning([] { return false; }));
    EXPECT_FALSE(child.running());
    EXPECT_EQ(child.exitCode(), 3);
    EXPECT_EQ(child.wait(), 3);
    EXPECT_EQ(child.stop(), 3);
    EXPECT_EQ(child.endingSignal(), 0);
}

TEST(ChildProcess, StopEndsARunningProgramAndTellsTheSignal) {
    ChildProcess child = shell("exec sleep 600");
    ASSERT_TRUE(child.running());
    EXPECT_EQ(child.exitCode(), -1);
    EXPECT_EQ(child.stop(SIGTERM), -1);
    EXPECT_EQ(child.endingSignal(), SIGTERM);
    EXPECT_FALSE(child.running());
}

TEST(ChildProcess, PollWhileRunningHoldsOnceTheThingIsThere) {
    ChildProcess child = shell("exec sleep 600");
    int looks = 0;
    EXPECT_TRUE(child.pollWhileRunning([&] { return ++looks == 3; }));
    EXPECT_EQ(looks, 3);
    EXPECT_TRUE(child.running());
}  // the destructor kills and reaps it

TEST(Poll, LooksOncePerPassAndGivesUpAtTheDeadline) {
    int looks = 0;
    EXPECT_TRUE(pollUntil([&] { return ++looks == 1; }));
    EXPECT_EQ(looks, 1);
    looks = 0;
    EXPECT_FALSE(pollUntil([&] { return ++looks < 0; }, std::chrono::milliseconds(30), std::chrono::milliseconds(1)));
    EXPECT_GE(looks, 2);
}

}  // namespace
