// Work done in a forked child: reaped with what it returned, or killed at its limit, so that a
// decoder that never ends on damaged data cannot hold the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/child_process.h"

namespace sonnarius {
namespace {

int returnsThree(void*) { return 3; }
int killsItself(void*) {
    ::kill(::getpid(), SIGKILL);
    return 0;
}
int neverEnds(void*) {
    for (;;) ::pause();
}

struct WorkCase {
    const char* what;
    int (*work)(void*);
    bool exited;
    int exitCode;
    bool timedOut;
};

TEST(ChildWork, TheChildIsReapedWithWhatItReturnedOrKilledAtTheLimit) {
    const WorkCase cases[] = {
        {"returns 3", &returnsThree, true, 3, false},
        {"killed by a signal", &killsItself, false, -1, false},
        {"never ends", &neverEnds, false, -1, true},
    };
    for (const WorkCase& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t child = platform::startChildWork(c.work, nullptr);
        ASSERT_GT(child, 0);
        // The limit only matters to the work that never ends; the others end on their own.
        const platform::ChildWorkEnd end =
            platform::finishChildWork(child, c.timedOut ? std::chrono::milliseconds(200) : std::chrono::minutes(5));
        EXPECT_EQ(end.exited, c.exited);
        EXPECT_EQ(end.exitCode, c.exitCode);
        EXPECT_EQ(end.timedOut, c.timedOut);
        EXPECT_FALSE(end.askedToEnd);
        // Reaped: no process of that id is left, not even a zombie.
        EXPECT_EQ(::kill(child, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
}

}  // namespace
}  // namespace sonnarius
