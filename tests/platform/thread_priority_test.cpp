#include "platform/thread_priority.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

namespace sonnarius::platform {
namespace {

// Each policy in the system's own words, with the figure that ranks a thread inside it.
TEST(SchedulingClassText, NamesEachPolicyAsItIs) {
    const struct {
        ThreadClass c;
        const char* text;
    } cases[] = {
        {{SCHED_FIFO, 70, 0}, "SCHED_FIFO priority 70"},
        {{SCHED_RR, 5, 0}, "SCHED_RR priority 5"},
        {{SCHED_OTHER, 0, 0}, "SCHED_OTHER nice 0"},
        {{SCHED_OTHER, 0, 19}, "SCHED_OTHER nice 19"},
        {{SCHED_OTHER, 0, -5}, "SCHED_OTHER nice -5"},
        {{SCHED_BATCH, 0, 10}, "SCHED_BATCH nice 10"},
        {{SCHED_IDLE, 0, 19}, "SCHED_IDLE"},
        {{SCHED_DEADLINE, 0, 0}, "SCHED_DEADLINE"},
        {{42, 0, 0}, "scheduling policy 42"},
    };
    for (const auto& c : cases) EXPECT_EQ(schedulingClassText(c.c), c.text);
}

// The calling thread's class is read as the system holds it: a thread that lowered itself (a
// user's "nice 19" or "chrt --idle", which need no privilege) reads its own class back.
TEST(CurrentThreadClass, ReadsWhatTheThreadWasGiven) {
    ThreadClass niced, idle, batch;
    std::thread([&] {
        ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19), 0);
        niced = currentThreadClass();
        sched_param none{};
        ASSERT_EQ(::sched_setscheduler(0, SCHED_BATCH, &none), 0);
        batch = currentThreadClass();
        ASSERT_EQ(::sched_setscheduler(0, SCHED_IDLE, &none), 0);
        idle = currentThreadClass();
    }).join();
    EXPECT_EQ(schedulingClassText(niced), "SCHED_OTHER nice 19");
    EXPECT_EQ(schedulingClassText(batch), "SCHED_BATCH nice 19");
    EXPECT_EQ(schedulingClassText(idle), "SCHED_IDLE");
}

}  // namespace
}  // namespace sonnarius::platform
