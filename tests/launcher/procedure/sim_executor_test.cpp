#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "launcher/procedure/procedure.h"
#include "launcher/procedure/sim_executor.h"
#include "launcher/procedure/test_numbering.h"
#include "launcher/procedure/test_plan.h"
#include "launcher/procedure/work_folder.h"
#include "tests/launcher/procedure/disk_scratch.h"
#include "tests/launcher/procedure/run_helpers.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/procedure/scaled_clock.h"

namespace {

using namespace sonnarius::procedure;
using sonnarius::fixtures::DiskScratch;
using sonnarius::fixtures::runConfig;
using sonnarius::fixtures::ScaledClock;

SystemInfo machine() {
    SystemInfo s;
    s.coresPhysical = 4;
    s.coresLogical = 8;
    s.ramTotalGb = 16.0;
    s.ramFreeGb = 12.0;
    s.diskFreeGb = 100;
    s.diskBus = "NVMe";
    s.testDrive = "/";
    return s;
}

// Everything a simulated procedure decided, as text.
std::string fingerprint(const EngineResult& r) {
    std::ostringstream out;
    out.precision(17);
    for (const RunPoint& p : r.runs)
        out << p.mode << p.workers << "/" << p.frames << " " << p.speed << " " << p.maxStereo << " " << p.meanLoad
            << " " << p.maxLoad << p.pass << p.anchor << p.manuals << "\n";
    for (const StageRun& s : r.stages)
        out << s.mode << s.workers << "/" << s.frames << " " << s.status << " " << s.value << " " << s.speed << "\n";
    out << r.disk.readSmall.steadyReadsPerSecond << " " << r.disk.readLarge.meanMiBps << " " << r.disk.writeMBps << " "
        << r.holdMedian << " " << r.streamMaxPassVoices << " " << r.diskBoundVoices << " " << r.recValue << " "
        << r.pinMode << " " << r.streamPerSecond.size() << "\n";
    return out.str();
}

EngineResult simulatedRun(const RunConfig& config, double& wallSeconds) {
    VirtualClock clock;
    auto executor = makeSimExecutor(config.system, 60.0, false, 2.0, &clock);
    std::atomic<bool> cancel{false};
    EngineResult result = runProcedure(*executor, config, {}, cancel, ProcedureSettings{});
    wallSeconds = clock.nowSeconds();
    return result;
}

TEST(SimExecutor, AWholeSimulatedRunIsTheSameEveryTime) {
    RunConfig config;
    config.system = machine();
    config.plan = planTests(config.system, 1, true, PlanLimits{});
    ASSERT_TRUE(config.plan.engineTests && config.plan.streamingTests);
    double firstSeconds = 0.0, secondSeconds = 0.0;
    const EngineResult first = simulatedRun(config, firstSeconds);
    const EngineResult second = simulatedRun(config, secondSeconds);
    EXPECT_EQ(fingerprint(first), fingerprint(second));
    EXPECT_EQ(firstSeconds, secondSeconds);
    // The simulated waits add up to about the wanted 60 s (the hold sweeps and the streaming reloads
    // run longer than the executor's estimate).
    EXPECT_GT(firstSeconds, 50.0);
    EXPECT_LT(firstSeconds, 120.0);

    // Every test measured: three searches, the doubled buffer, hold, streaming, both disk tests.
    std::size_t searches = 0;
    for (const StageRun& s : first.stages) {
        EXPECT_EQ(s.status, kStatusMeasured) << s.mode << s.workers;
        searches += s.mode == kModeAllRam;
    }
    EXPECT_EQ(searches, 4u);
    EXPECT_EQ(first.holdStatus, kStatusMeasured);
    EXPECT_EQ(first.streamStatus, kStatusMeasured);
    EXPECT_TRUE(first.disk.complete);
    EXPECT_NEAR(first.disk.readSmall.steadyReadsPerSecond, 40000.0, 0.08 * 40000.0);
    EXPECT_NEAR(first.disk.writeMBps, 800.0 / 0.6, 1e-6);  // 1333 MB/s on NVMe
    EXPECT_FALSE(first.cancelled);
}

TEST(SimExecutor, ScalesItsWaitsToTheWantedSeconds) {
    VirtualClock clock;
    auto executor = makeSimExecutor(machine(), 60.0, false, 2.0, &clock);
    EXPECT_EQ(executor->timeScale(), 1.0);
    RunConfig config = runConfig({2, 3, 4}, true, true);
    std::atomic<bool> cancel{false};
    double seconds = 0.0;
    std::string error;
    ASSERT_TRUE(executor->prepareData(config, cancel, {}, seconds, error));
    // 5.12 s of writing, 80 s of reads, 18 runs of 22 s and 60 s of loading, 162 s of streaming.
    EXPECT_NEAR(executor->timeScale(), 60.0 / 703.12, 1e-9);
    EXPECT_NEAR(seconds, 0.6 * 5.12, 1e-9);
    EXPECT_NEAR(clock.nowSeconds(), 5.12 * executor->timeScale(), 0.05);

    // A slower simulated time never stretches the waits beyond real time.
    auto slow = makeSimExecutor(machine(), 1e6, false, 2.0, &clock);
    ASSERT_TRUE(slow->prepareData(config, cancel, {}, seconds, error));
    EXPECT_EQ(slow->timeScale(), 1.0);
    EXPECT_EQ(makeSimExecutor(machine(), 0.2, false, 2.0, &clock)->timeScale(), 1.0);
}

TEST(SimExecutor, StageRunsFollowSpeedManualsAndLoad) {
    VirtualClock clock;
    auto executor = makeSimExecutor(machine(), 60.0, false, 2.0, &clock);
    std::atomic<bool> cancel{false};
    StageRequest request;
    request.speed = 5.0;
    request.manuals = 2;
    request.workers = 4;
    StageResult result = executor->runStage(request, cancel, nullptr);
    EXPECT_DOUBLE_EQ(result.maxStereo, 372.0);  // max(372.5, 558) × 2/3
    EXPECT_EQ(result.windows.size(), 200u);
    EXPECT_TRUE(result.pass);
    EXPECT_DOUBLE_EQ(result.speed, 5.0);

    // A voice's cost falls with the workers up to the physical cores and a quarter core beyond.
    EXPECT_NEAR(executor->voiceCost(4, 256, "A"), (0.925 / 4 + 0.075) * 2.67e-4, 1e-15);
    EXPECT_NEAR(executor->voiceCost(8, 512, "B"), (0.925 / 5 + 0.075) * 2.67e-4 * 1.33 * 0.95, 1e-15);

    // Far beyond the limit every window overloads.
    request.speed = 1000.0;
    request.manuals = 0;
    StreamStats stats;
    result = executor->runStage(request, cancel, &stats);
    EXPECT_FALSE(result.pass);
    // Streaming wants 2.2 loads per voice, more than 90 % of 30,000 reads/s can serve: misses.
    EXPECT_DOUBLE_EQ(stats.loadsPerSecond, 27000.0);
    EXPECT_GT(stats.mainMisses, 0u);
    EXPECT_NEAR(static_cast<double>(stats.releaseMisses), 9.0 * stats.mainMisses, 10.0);
    EXPECT_EQ(stats.perSecond.size(), 20u);

    StageRequest hold;
    hold.heldKeys = 10;
    hold.seconds = 10.0;
    result = executor->runStage(hold, cancel, nullptr);
    EXPECT_DOUBLE_EQ(result.maxStereo, 1200.0);
    EXPECT_EQ(result.windows.size(), 100u);
}

// A cancel stops every wait, a host start's too: a window closed or a signal during a simulated
// start ended the launcher only once the start's 30 simulated seconds had passed (20 s of a long
// test). Before the procedure has given its flag, a start runs to its end.
TEST(SimExecutor, CancelStopsWaitsAndAModeLoad) {
    VirtualClock clock;
    auto executor = makeSimExecutor(machine(), 60.0, false, 2.0, &clock);
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(executor->simulatedWait(30.0, cancel));
    EXPECT_EQ(clock.nowSeconds(), 0.0);
    std::string error;
    EXPECT_TRUE(executor->loadMode(RunConfig{}, kModeAllRam, kQualityA, error));
    EXPECT_DOUBLE_EQ(clock.nowSeconds(), 30.0);  // scale 1 before the data is prepared
    double seconds = 0.0;
    EXPECT_FALSE(executor->prepareData(runConfig({4}, true, false), cancel, {}, seconds, error));
    EXPECT_EQ(error, "cancelled");
    error.clear();
    EXPECT_FALSE(executor->loadMode(RunConfig{}, kModeAllRam, kQualityA, error));
    EXPECT_EQ(error, "cancelled");
    EXPECT_DOUBLE_EQ(clock.nowSeconds(), 30.0);
}

// A cancel while test K runs keeps every test the simulation finished before it with its figure,
// and K and every test after it are aborted: where the cancel came in test 4 ("Test 2 of 9"), the
// test data's speed once read "aborted" beside test 4's figure; in test 2, the reads the cancel
// broke off, and test 3 after them, once read "measured" with a whole minute's figures. The
// recommendation (test 10) stands wherever the polyphony tests 4 to 6 it rests on were finished:
// a cancel in test 7, 9, 2, 3 or 8 once left "not measured: cancelled by the user".
TEST(SimExecutor, ACancelKeepsTheFiguresOfTheTestsFinishedBeforeIt) {
    for (const std::int32_t cancelledIn : {4, 6, 7, 9, 2, 8}) {
        SCOPED_TRACE(cancelledIn);
        VirtualClock clock;
        const SystemInfo system = machine();
        auto executor = makeSimExecutor(system, 60.0, false, 2.0, &clock);
        RunConfig config;
        config.plan = planTests(system, 1, true, PlanLimits{});
        config.system = system;
        ASSERT_TRUE(config.plan.engineTests && config.plan.streamingTests);
        const std::uint32_t reference = numberingReference(system.coresLogical, config.plan.workerCounts);
        std::atomic<bool> cancel{false};
        const ProgressCallback progress = [&](const EngineProgress& p) {
            if (p.stage != kStageFinished && testForProgress(p, config.plan, reference) == cancelledIn) cancel = true;
        };
        const EngineResult result = runProcedure(*executor, config, progress, cancel, ProcedureSettings{});
        ASSERT_TRUE(result.cancelled);
        const auto rows = numberResults(result, true, config.plan.doubledFrames, reference, 1, config.plan.workerCounts);
        const bool seriesFinished = testRunningPosition(cancelledIn) > testRunningPosition(6);
        for (const NumberedResult& row : rows) {
            SCOPED_TRACE(row.test);
            if (row.test <= kRunningTestCount &&
                testRunningPosition(row.test) < testRunningPosition(cancelledIn)) {
                EXPECT_EQ(row.status, kStatusMeasured) << row.reason;
                EXPECT_TRUE(row.value.has_value());
            } else if (row.test == 10 && seriesFinished) {
                EXPECT_EQ(row.status, kStatusMeasured) << row.reason;
                EXPECT_GT(result.recVoices, 0.0);
            } else {
                EXPECT_EQ(row.status, kStatusCancelled);
                EXPECT_EQ(row.reason, "cancelled by the user");
                EXPECT_FALSE(row.value.has_value());
                EXPECT_EQ(row.incomplete, row.test != 10);
            }
        }
    }
}

TEST(SimExecutor, ARealDiskIsWrittenReadAndRemoved) {
    DiskScratch scratch;
    ScaledClock clock(400.0);  // the 60 + 20 s read tests in 0.2 s
    auto executor = makeSimExecutor(machine(), 60.0, true, 1.0 / 64.0, &clock);
    RunConfig config = runConfig({4}, true, false);
    config.containerPath = scratch.file("SonnariusPerfTest.snorg");
    std::atomic<bool> cancel{false};
    double seconds = 0.0;
    std::string error;
    ASSERT_TRUE(executor->prepareData(config, cancel, {}, seconds, error)) << error;
    EXPECT_GT(seconds, 0.0);
    // The file lies in a marked work folder of its own, not at the root beside the user's files.
    const std::filesystem::path work = executor->workFolder();
    EXPECT_EQ(work.parent_path(), std::filesystem::path(config.containerPath).parent_path());
    EXPECT_EQ(work.filename().string().rfind(kWorkFolderPrefix, 0), 0u) << work;
    EXPECT_TRUE(std::filesystem::is_regular_file(work / kWorkFolderMark));
    EXPECT_EQ(executor->realFilePath(), (work / "SonnariusPerfTest.snorg").string());
    EXPECT_FALSE(std::filesystem::exists(config.containerPath));
    EXPECT_EQ(std::filesystem::file_size(executor->realFilePath()), 16u << 20);
    const DiskResult disk = executor->runDiskTests(config, cancel, {});
    EXPECT_TRUE(disk.complete) << disk.error;
    EXPECT_EQ(disk.fileBytes, 16u << 20);
    EXPECT_EQ(disk.readSmall.perSecond.size(), 60u);
    EXPECT_EQ(disk.readLarge.perSecond.size(), 20u);
    executor->cleanup(config);
    EXPECT_FALSE(std::filesystem::exists(work));

    // A file of the test file's name at the root is someone else's: it stays, and is in no test's
    // way (one a killed test left there made every later test fail "cannot create test file").
    { std::ofstream(config.containerPath) << "mine"; }
    auto second = makeSimExecutor(machine(), 60.0, true, 1.0 / 64.0, &clock);
    ASSERT_TRUE(second->prepareData(config, cancel, {}, seconds, error)) << error;
    const std::filesystem::path secondWork = second->workFolder();
    second.reset();  // an executor that never reached its cleanup takes its folder with it
    EXPECT_FALSE(std::filesystem::exists(secondWork));
    EXPECT_EQ(sonnarius::fixtures::readWholeFile(config.containerPath), "mine");

    // A root that cannot take a work folder fails the preparation naming the folder and the reason.
    RunConfig nowhere = config;
    nowhere.containerPath = scratch.file("missing/SonnariusPerfTest.snorg");
    auto third = makeSimExecutor(machine(), 60.0, true, 1.0 / 64.0, &clock);
    EXPECT_FALSE(third->prepareData(nowhere, cancel, {}, seconds, error));
    EXPECT_EQ(error, "cannot create a work folder in " + scratch.file("missing") + ": system error 2 (No such file or directory)");

    // A drive that filled since the plan was made: the test file is not begun, and its work folder goes.
    auto fourth = makeSimExecutor(machine(), 60.0, true, 1.0 / 64.0, &clock);
    fourth->setFreeSpaceProbe([](const std::filesystem::path&) { return std::optional<std::uint64_t>(1u << 30); });
    EXPECT_FALSE(fourth->prepareData(config, cancel, {}, seconds, error));
    EXPECT_EQ(error.rfind("not enough free space on ", 0), 0u) << error;
    EXPECT_NE(error.find(" for the test file: 1.0 GiB free, 2.1 GiB needed (0.1 GiB and a reserve of 2.0 GiB)"),
              std::string::npos)
        << error;
    EXPECT_TRUE(fourth->workFolder().empty());
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(config.containerPath).parent_path()))
        EXPECT_EQ(entry.path().filename().string().rfind("SonnariusPerfTest.work-", 0), std::string::npos) << entry.path();
}

}  // namespace
