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
        // Engine 1.93 GB, reserve 1.6 GB: 8.47 GB of data; streaming needs 8.02 GB of memory and 10.47 GB of disk.
        {"fits", machine(4, 8, 16, 12, 11), {4, 6, 8}, 4096, 8.4711, true, true, "", ""},
        {"drive too small",
         machine(4, 8, 16, 12, 10),
         {4, 6, 8},
         4096,
         8.4711,
         true,
         false,
         "",
         "not enough free space on /data (10 GB free, 11 GB needed)"},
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
        // Engine 1.61 GB and a reserve of 1.0 GB (the floor) leave 4.39 GB of data.
        {"no disk figure",
         machine(2, 4, 8, 7, std::nullopt, ""),
         {2, 3, 4},
         2048,
         4.3855,
         true,
         false,
         "",
         "not enough free space on unknown (0 GB free, 7 GB needed)"},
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

TEST(TestPlan, ReasonsComeInTheUsersLanguageAndNoDeviceSkipsEverything) {
    const TestPlan german = planTests(machine(4, 8, 16, 12, 10), 0, true, PlanLimits{});
    EXPECT_EQ(german.streamingSkipReason, "zu wenig freier Platz auf /data (10 GB frei, 11 GB nötig)");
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
// worker counts (tests 4, 5 and 6), a few tens of MB of data, and streaming on a small drive.
TEST(TestPlan, QuickLimitsKeepEveryTestWithLittleData) {
    struct Case {
        SystemInfo system;
        std::vector<std::uint32_t> workers;
    };
    const Case cases[] = {
        {machine(4, 8, 16, 12, 1), {2, 3, 4}},
        {machine(64, 128, 256, 200, 1), {2, 3, 4}},
        {machine(2, 2, 8, 6, 1), {1, 2}},
    };
    const RunLimits quick = quickRunLimits();
    for (const Case& c : cases) {
        const TestPlan plan = planTests(c.system, 1, true, quick.plan);
        EXPECT_EQ(plan.workerCounts, c.workers) << c.system.coresLogical;
        EXPECT_TRUE(plan.engineTests && plan.streamingTests) << plan.engineSkipReason << plan.streamingSkipReason;
        EXPECT_LE(plan.testDataGb, 0.05);
        EXPECT_EQ(plan.stageSeconds, 1.5);
    }
}

}  // namespace
