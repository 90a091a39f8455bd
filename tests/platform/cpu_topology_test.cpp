#include "platform/cpu_topology.h"

#include <gtest/gtest.h>

namespace sonnarius::platform {
namespace {

// The processors a program sizes its threads by are those it may use, as taskset or a container
// leaves them, not the machine's (the standard library's count said 8 under taskset -c 7). Pinned
// to one processor here, as taskset pins a program from its start (the count is the main
// thread's, which this test runs on), the count is 1, while the machine's stays.
TEST(CpuTopology, UsableProcessorsFollowTheAffinityAndOnlineOnesTheMachine) {
    const CpuList allowed = allowedProcessors();
    ASSERT_FALSE(allowed.empty());
    const unsigned online = onlineProcessorCount();
    EXPECT_EQ(usableProcessorCount(), allowed.size());
    EXPECT_GE(online, allowed.size());

    ASSERT_TRUE(pinCurrentThread({allowed.back()}));
    EXPECT_EQ(usableProcessorCount(), 1u);
    EXPECT_EQ(onlineProcessorCount(), online);
    ASSERT_TRUE(pinCurrentThread(allowed));
    EXPECT_EQ(usableProcessorCount(), allowed.size());
}

}  // namespace
}  // namespace sonnarius::platform
