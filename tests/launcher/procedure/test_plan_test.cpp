#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "launcher/procedure/quick_limits.h"
#include "launcher/procedure/test_plan.h"

namespace {

using namespace sonnarius::procedure;

SystemInfo machine(std::uint32_t physical, std::uint32_t logical, std::optional<double> total,
                   std::optional<double> free, std::optional<std::uint64_t> disk, const char* drive = "/data") {
    SystemInfo s;
    s.coresPhysical = physical;
    s.coresLogical = logical;
    s.ramTotalGb = total;
    s.ramFreeGb = free;
    s.diskFreeGb = disk;
    s.testDrive = drive;
    return s;
}

TEST(TestPlan, DecidesWorkersPoolDataAndTestsFromTheMachine) {
    struct Case {
        const char* name;
        SystemInfo system;
        std::vector<std::uint32_t> workers;
        std::uint32_t pool;
        double dataGb;
        bool engine, streaming;
        const char* engineReason;
        const char* streamingReason;
    };
    const Case cases[] = {
        // Engine 1.93 GB, reserve 1.6 GB: 8.47 GB of data; streaming needs 8.02 GB of memory, and
        // the drive the data, 0.5 GiB of the player and its run folders, and a reserve of 2 GiB.
        {"fits", machine(4, 8, 16, 12, 11), {4, 6, 8}, 4096, 8.4711, true, true, "", ""},
        // What the memory would hold does not fit the drive: the data is what fits on it.
        {"the data is what the drive holds", machine(4, 8, 16, 12, 10), {4, 6, 8}, 4096, 7.5, true, true, "", ""},
        // A drive without room for the least data (2 GiB) runs no test at all, and says so for
        // each; none of them writes anything (the engine tests once filled a drive of 2.8 GB).
        {"no room on the drive",
         machine(4, 8, 16, 12, 0),
         {4, 6, 8},
         4096,
         2.0,
         false,
         false,
         "not enough free space on /data (0.0 GiB free, 4.5 GiB needed)",
         "not enough free space on /data (0.0 GiB free, 4.5 GiB needed)"},
        {"a drive of 4 GiB", machine(4, 8, 16, 12, 4), {4, 6, 8}, 4096, 2.0, false, false,
         "not enough free space on /data (4.0 GiB free, 4.5 GiB needed)",
         "not enough free space on /data (4.0 GiB free, 4.5 GiB needed)"},
        {"no free-memory figure",
         machine(4, 8, 16, std::nullopt, 100),
         {4, 6, 8},
         4096,
         2.0,
         false,
         false,
         "not enough free memory (0.0 GB free, 5.5 GB needed)",
         "not enough free memory (0.0 GB free, 5.2 GB needed)"},
        {"plenty of memory", machine(16, 32, 128, 100, 500), {16, 26, 32}, 16384, 10.8, true, true, "", ""},
        // A drive whose free space is unknown is one nothing can be planned on.
        {"no disk figure",
         machine(2, 4, 8, 7, std::nullopt, ""),
         {2, 3, 4},
         2048,
         2.0,
         false,
         false,
         "not enough free space on unknown (0.0 GiB free, 4.5 GiB needed)",
         "not enough free space on unknown (0.0 GiB free, 4.5 GiB needed)"},
        // Engine 1.61 GB and a reserve of 1.0 GB (the floor) leave 4.39 GB of data.
        {"small machine", machine(2, 4, 8, 7, 50), {2, 3, 4}, 2048, 4.3855, true, true, "", ""},
        {"no processors reported", machine(0, 0, 8, 7, 50), {1}, 2048, 4.3855, true, true, "", ""},
        {"two processors", machine(1, 2, 8, 7, 50), {1, 2}, 2048, 4.3855, true, true, "", ""},
        // Engine 2.56 GB with 8,192 slots: 5 GB free leave too little room for either test.
        {"six processors",
         machine(5, 6, 8, 5, 50),
         {3, 5, 6},
         8192,
         2.0,
         false,
         false,
         "not enough free memory (5.0 GB free, 5.6 GB needed)",
         "not enough free memory (5.0 GB free, 5.3 GB needed)"},
    };
    for (const Case& c : cases) {
        const TestPlan plan = planTests(c.system, 1, true, PlanLimits{});
        EXPECT_EQ(plan.workerCounts, c.workers) << c.name;
        EXPECT_EQ(plan.poolSlots, c.pool) << c.name;
        EXPECT_NEAR(plan.testDataGb, c.dataGb, 0.01) << c.name;
        EXPECT_EQ(plan.engineTests, c.engine) << c.name;
        EXPECT_EQ(plan.streamingTests, c.streaming) << c.name;
        EXPECT_EQ(plan.engineSkipReason, c.engineReason) << c.name;
        EXPECT_EQ(plan.streamingSkipReason, c.streamingReason) << c.name;
        EXPECT_EQ(plan.frames, 256u);
        EXPECT_EQ(plan.doubledFrames, 512u);
        EXPECT_EQ(plan.stageSeconds, 20.0);
    }
}

// The free space is planned with to the byte where the probe knows it, and said to a tenth of a
// GiB: 2.8 GiB once read "2 GB free" on the setup page while the test went on to fill the drive.
TEST(TestPlan, PlansWithTheFreeBytesAndSaysThemToATenth) {
    SystemInfo s = machine(4, 8, 16, 12, 2);
    s.diskFreeBytes = static_cast<std::uint64_t>(2.8 * 1073741824.0);
    const TestPlan small = planTests(s, 1, true, PlanLimits{});
    EXPECT_FALSE(small.engineTests || small.streamingTests);
    EXPECT_EQ(small.engineSkipReason, "not enough free space on /data (2.8 GiB free, 4.5 GiB needed)");
    EXPECT_EQ(small.diskReserveGb, 2.0);
    // 4.6 GiB leave 2.1 GiB for the data beside the player's 0.5 and the reserve of 2.
    s.diskFreeBytes = static_cast<std::uint64_t>(4.6 * 1073741824.0);
    const TestPlan just = planTests(s, 1, true, PlanLimits{});
    EXPECT_TRUE(just.engineTests && just.streamingTests);
    EXPECT_NEAR(just.testDataGb, 2.1, 1e-6);
}

TEST(TestPlan, ReasonsComeInTheUsersLanguageAndNoDeviceSkipsEverything) {
    const TestPlan german = planTests(machine(4, 8, 16, 12, 3), 0, true, PlanLimits{});
    EXPECT_EQ(german.streamingSkipReason, "zu wenig freier Platz auf /data (3,0 GiB frei, 4,5 GiB nötig)");
    const TestPlan lowMemory = planTests(machine(4, 8, 16, 3.3, 10), 0, true, PlanLimits{});
    EXPECT_EQ(lowMemory.engineSkipReason, "zu wenig freier Arbeitsspeicher (3,3 GB frei, 5,5 GB nötig)");

    const TestPlan silent = planTests(machine(4, 8, 16, 12, 100), 1, false, PlanLimits{});
    EXPECT_FALSE(silent.engineTests);
    EXPECT_FALSE(silent.streamingTests);
    EXPECT_EQ(silent.engineSkipReason, "no audio device");
    EXPECT_EQ(silent.streamingSkipReason, "no audio device");
    EXPECT_FALSE(silent.hasAudioDevice);
    EXPECT_NEAR(silent.testDataGb, 8.47, 0.01);  // the checks still size the data
}

}  // namespace

namespace {

// The quick limits of the automatic tests still plan every test: on 4 or more processors three
// worker counts (tests 4, 5 and 6), a few tens of MB of data, and streaming on a small drive. The
// processors are those the launcher may use (the players inherit its affinity): under taskset on
// one or two of eight, one or two counts.
SystemInfo usable(SystemInfo system, std::uint32_t processors) {
    system.coresUsable = processors;
    return system;
}

TEST(TestPlan, QuickLimitsKeepEveryTestWithLittleData) {
    struct Case {
        SystemInfo system;
        std::vector<std::uint32_t> workers;
    };
    const Case cases[] = {
        {machine(4, 8, 16, 12, 1), {2, 3, 4}},
        {machine(64, 128, 256, 200, 1), {2, 3, 4}},
        {machine(2, 2, 8, 6, 1), {1, 2}},
        {usable(machine(4, 8, 16, 12, 1), 8), {2, 3, 4}},
        {usable(machine(4, 8, 16, 12, 1), 2), {1, 2}},
        {usable(machine(4, 8, 16, 12, 1), 1), {1}},
    };
    const RunLimits quick = quickRunLimits();
    for (const Case& c : cases) {
        const TestPlan plan = planTests(c.system, 1, true, quick.plan);
        EXPECT_EQ(plan.workerCounts, c.workers) << c.system.coresLogical << " " << c.system.coresUsable;
        EXPECT_TRUE(plan.engineTests && plan.streamingTests) << plan.engineSkipReason << plan.streamingSkipReason;
        EXPECT_LE(plan.testDataGb, 0.05);
        EXPECT_EQ(plan.stageSeconds, 1.5);
    }
}

}  // namespace
