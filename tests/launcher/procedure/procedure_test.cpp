#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "launcher/procedure/audio_baseline.h"
#include "launcher/procedure/procedure.h"
#include "launcher/procedure/quick_limits.h"
#include "launcher/procedure/test_numbering.h"
#include "tests/launcher/procedure/disk_scratch.h"
#include "tests/launcher/procedure/run_helpers.h"
#include "tests/support/procedure/scripted_executor.h"

namespace {

using namespace sonnarius::procedure;
using sonnarius::fixtures::runConfig;
using sonnarius::fixtures::runWith;
using sonnarius::fixtures::ScriptedExecutor;

const StageRun* findStage(const EngineResult& r, const std::string& mode, std::uint32_t workers, std::uint32_t frames) {
    for (const StageRun& s : r.stages)
        if (s.mode == mode && s.workers == workers && s.frames == frames) return &s;
    return nullptr;
}

TEST(Procedure, APlanWithoutTestsOnlyCleansUpAndReportsBothReasons) {
    ScriptedExecutor executor;
    std::atomic<bool> cancel{false};
    const RunConfig config = runConfig({2, 3, 4}, false, false);
    const auto run = runWith(executor, config, cancel);
    EXPECT_EQ(executor.calls, (std::vector<std::string>{"cleanup", "timeScale"}));
    EXPECT_EQ(run.result.streamStatus, kStatusSkipped);
    EXPECT_EQ(run.result.streamReason, config.plan.streamingSkipReason);
    ASSERT_EQ(run.result.stages.size(), 1u);
    EXPECT_EQ(run.result.stages[0].status, kStatusSkipped);
    EXPECT_EQ(run.result.stages[0].workers, 0u);
    EXPECT_EQ(run.result.stages[0].reason, config.plan.engineSkipReason);
    // What the result starts from: hold not run, nothing recommended.
    EXPECT_EQ(run.result.holdStatus, kStatusSkipped);
    EXPECT_EQ(run.result.pinMode, "none");
    EXPECT_EQ(run.result.manualsUsed, 3);
    EXPECT_EQ(run.result.scaling.kneeWorkers, 1u);
    EXPECT_FALSE(run.result.cancelled);
    ASSERT_EQ(run.progress.size(), 1u);
    EXPECT_EQ(run.progress[0].stage, kStageFinished);
    EXPECT_EQ(run.progress[0].fraction, 1.0);

    // Numbered: every test says why it did not run, the held keys and the disk tests (whose data
    // only the engine tests write) with the engine tests' reason, and no recommendation rests on
    // nothing measured.
    const auto rows = numberResults(run.result, false, 512, 4, 1, {});
    for (const int t : {1, 2, 3, 4, 5, 6, 7, 9, 10}) {
        EXPECT_EQ(rows[t - 1].status, kStatusSkipped) << t;
        EXPECT_EQ(rows[t - 1].reason, config.plan.engineSkipReason) << t;
    }
    EXPECT_EQ(rows[7].reason, config.plan.streamingSkipReason);
    EXPECT_EQ(incompleteTestsText(rows, 1), "") << "skipped as planned, not cut short";
}

TEST(Procedure, TheFirstEstimateCountsEveryStage) {
    // 4 GB of data take 5.12 s to write; the idle baseline, 19 engine runs, 12 hold runs and six
    // streaming rounds of rewrite, load and run come to 1520.84 s.
    ScriptedExecutor executor;
    std::atomic<bool> cancel{false};
    const auto run = runWith(executor, runConfig({4, 6, 8}, true, true), cancel);
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress[0].stage, kStageWriting);
    EXPECT_NEAR(run.progress[0].remainingSeconds, 1520.84, 1e-9);
}

TEST(Procedure, AWholeRunMeasuresEveryTestInItsOrder) {
    ScriptedExecutor executor;
    std::atomic<bool> cancel{false};
    const RunConfig config = runConfig({4, 6, 8}, true, true);
    const auto run = runWith(executor, config, cancel);
    const EngineResult& r = run.result;

    // The engine series and the doubled buffer converge on the engine's limit of 9,300 voices.
    for (const std::uint32_t workers : {4u, 6u, 8u}) {
        const StageRun* s = findStage(r, kModeAllRam, workers, 256);
        ASSERT_NE(s, nullptr) << workers;
        EXPECT_EQ(s->status, kStatusMeasured);
        EXPECT_NEAR(s->value, 9300.0, 1.0);
        EXPECT_TRUE(s->measured);
        EXPECT_NEAR(s->loadPerVoice, 1e-4, 1e-9);
    }
    EXPECT_NE(findStage(r, kModeAllRam, 4, 512), nullptr);
    EXPECT_EQ(r.holdStatus, kStatusMeasured);
    EXPECT_EQ(r.holdWorkers, 4u);  // the fewest workers within 5 % of the best value
    EXPECT_EQ(r.streamStatus, kStatusMeasured);
    EXPECT_EQ(r.streamPerSecond.size(), 6u * 20u);

    // The order of the executor's work: the drive, data, engine (its idle baseline first), disk on
    // an idle machine, streaming, cleanup.
    std::vector<std::string> order;
    for (const std::string& call : executor.calls)
        if (call != "timeScale" && call != "runStage" && (order.empty() || order.back() != call)) order.push_back(call);
    const std::vector<std::string> expected{"awaitDrive",     "prepareData",             "loadMode allram-snc2",
                                            "runBaseline",
                                            "hasFixedBuffer", "loadMode allram-hold",    "stopEngine",
                                            "runDiskTests",   "loadMode streaming-snc2", "cleanup"};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(executor.cleanups, 1);

    // The test data's speed is the bytes the disk tests found over the writing time: 2 GiB in 4 s.
    EXPECT_DOUBLE_EQ(r.disk.writeSeconds, 4.0);
    EXPECT_DOUBLE_EQ(r.disk.writeMBps, 512.0);

    for (std::size_t i = 0; i + 1 < run.progress.size(); ++i) EXPECT_LE(run.progress[i].fraction, 0.995) << i;
    EXPECT_EQ(run.progress.back().stage, kStageFinished);
    EXPECT_EQ(run.progress.back().fraction, 1.0);
    EXPECT_EQ(run.progress.back().remainingSeconds, 0.0);
}

// Before the engine series the audio path runs idle for a stage's length in the series' first
// configuration; when it drops periods (or fails) every measured engine figure says it is limited
// by that, and the progress display says so from then on.
TEST(Procedure, AnIdleBaselineThatDropsPeriodsLimitsTheEngineFigures) {
    struct Case {
        const char* name;
        AudioBaseline baseline;
        bool limits;
    };
    const Case cases[] = {
        {"clean", {true, 256, 20.0, 3750, 0, 0, 120.0, true, ""}, false},
        {"dropping", {true, 256, 20.0, 3750, 4, 0, 140.0, false, "output_dropouts=4 at 2.5 s, stereo 0"}, true},
        {"failing without dropouts", {true, 256, 20.0, 3750, 0, 90, 1400.0, false, "over-budget callbacks 90"}, true},
        {"not measured", {}, false},
        // The player stalled through most of it: its dropouts are not the computer's.
        {"stalled player",
         {true, 256, 31.0, 1182, 32, 1, 5000.0, false, "output_dropouts=32 at 4.2 s, stereo 0", 20.0, 5812},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedExecutor executor;
        executor.baseline = c.baseline;
        std::atomic<bool> cancel{false};
        const RunConfig config = runConfig({4, 6, 8}, true, true);
        const auto run = runWith(executor, config, cancel);

        ASSERT_EQ(executor.baselineRequests.size(), 1u);
        const StageRequest& idle = executor.baselineRequests[0];
        EXPECT_TRUE(idle.idle);
        EXPECT_EQ(idle.workers, 4u);
        EXPECT_EQ(idle.frames, config.plan.frames);
        EXPECT_EQ(idle.seconds, config.plan.stageSeconds);
        EXPECT_EQ(run.result.baseline.dropouts, c.baseline.dropouts);

        const auto noted = std::count_if(run.progress.begin(), run.progress.end(), [](const EngineProgress& p) {
            return !baselineProgressNote(p.baseline, 1).empty();
        });
        const auto afterBaseline =
            run.progress.end() - std::find_if(run.progress.begin(), run.progress.end(),
                                              [](const EngineProgress& p) { return p.baseline.measured; });
        EXPECT_EQ(noted, c.limits ? afterBaseline : 0);

        const auto rows = numberResults(run.result, false, config.plan.doubledFrames, 8, 1, config.plan.workerCounts);
        for (const NumberedResult& row : rows) {
            SCOPED_TRACE(row.test);
            const bool engineFigure = row.test >= 4 && row.test <= 9 && row.status == kStatusMeasured;
            EXPECT_EQ(row.limitedAtIdle, c.limits && engineFigure);
            if (row.limitedAtIdle) {
                EXPECT_EQ(row.reason, "limited by audio dropouts at idle");
            }
            if (row.test >= 4 && row.test <= 9) {
                EXPECT_EQ(row.status, kStatusMeasured) << "the figure stays";
            }
        }
    }
}

// A short stage (the quick test's 1.5 s) would pass a machine that drops a period every few
// seconds about half the time: the baseline plays at least ten seconds.
TEST(Procedure, TheIdleBaselinePlaysAtLeastTenSeconds) {
    for (const double stage : {1.5, 10.0, 20.0}) {
        SCOPED_TRACE(stage);
        ScriptedExecutor executor;
        std::atomic<bool> cancel{false};
        RunConfig config = runConfig({2, 3, 4}, true, false);
        config.plan.stageSeconds = stage;
        runWith(executor, config, cancel);
        ASSERT_EQ(executor.baselineRequests.size(), 1u);
        EXPECT_EQ(executor.baselineRequests[0].seconds, stage < 10.0 ? 10.0 : stage);
    }
}

// A test that fails on dropouts while the machine drops periods at idle says so: its dropouts are
// not the organ's limit. Other failures, and failures on a clean machine, read as before.
TEST(Procedure, DropoutFailuresOnAMachineThatDropsAtIdleSaySo) {
    struct Case {
        bool dropping;
        const char* reason;
        bool noted;
    };
    const Case cases[] = {
        {false, "output_dropouts=1", false},
        {true, "output_dropouts=1", true},
        {true, "DSP peak 1400 permille at 0.5 s, stereo 12", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reason) + (c.dropping ? ", dropping at idle" : ", clean at idle"));
        ScriptedExecutor executor;
        if (c.dropping) executor.baseline = {true, 256, 20.0, 3750, 4, 0, 140.0, false, "output_dropouts=4 at 2.5 s"};
        executor.answer = [&executor, &c](const StageRequest& r) {
            StageResult result = executor.model(r);
            result.pass = false;
            result.reason = c.reason;
            return result;
        };
        std::atomic<bool> cancel{false};
        const RunConfig config = runConfig({2, 3, 4}, true, false);
        const auto run = runWith(executor, config, cancel);
        const auto rows = numberResults(run.result, false, config.plan.doubledFrames, 8, 1, config.plan.workerCounts);
        const std::string note = "; limited by audio dropouts at idle";
        int failed = 0;
        for (int t = 4; t <= 7; ++t) {
            const NumberedResult& row = rows[static_cast<std::size_t>(t - 1)];
            SCOPED_TRACE(row.reason);
            if (row.status != kStatusFailed) continue;  // a test this computer does not have
            ++failed;
            const bool noted = row.reason.size() > note.size() &&
                               row.reason.compare(row.reason.size() - note.size(), note.size(), note) == 0;
            EXPECT_EQ(noted, c.noted) << t;
            EXPECT_FALSE(row.limitedAtIdle) << t;
        }
        EXPECT_GE(failed, 2);
    }
}

// An engine that could take more than the piece at the host's fastest speed: the search and the
// streaming stage play at that speed instead of asking for one the host refuses (it answers such a
// request "invalid request: speed=…", which failed the streaming test of a fast machine).
TEST(Procedure, NoRunAsksForASpeedTheHostRefuses) {
    ScriptedExecutor executor;
    executor.voicesPerSpeed = 0.2;  // 9,300 voices only at 46,500 %
    executor.answer = [&executor](const StageRequest& r) {
        if (r.heldKeys == 0 && (r.speed < kSlowestSpeedPercent || r.speed > kFastestSpeedPercent)) {
            StageResult refused;
            refused.reason = "invalid request: speed=" + std::to_string(r.speed);
            return refused;
        }
        return executor.model(r);
    };
    std::atomic<bool> cancel{false};
    const RunConfig config = runConfig({2, 3, 4}, true, true);
    const auto run = runWith(executor, config, cancel);
    double fastest = 0.0;
    for (const StageRequest& r : executor.requests)
        if (r.heldKeys == 0) fastest = std::max(fastest, r.speed);
    EXPECT_EQ(fastest, kFastestSpeedPercent);
    const auto rows = numberResults(run.result, false, config.plan.doubledFrames, 8, 1, config.plan.workerCounts);
    for (int t = 4; t <= 8; ++t) {
        const NumberedResult& row = rows[static_cast<std::size_t>(t - 1)];
        EXPECT_EQ(row.reason.find("invalid request"), std::string::npos) << t << ": " << row.reason;
    }
    EXPECT_EQ(rows[7].status, kStatusMeasured) << rows[7].reason;
}

TEST(Procedure, CancellingAnywhereEndsTheRunWithOneCleanup) {
    struct Case {
        const char* at;
        std::size_t afterRuns;
        std::int32_t holdStatus;
        std::int32_t streamStatus;
    };
    const Case cases[] = {
        {"prepareData", 0, kStatusSkipped, kStatusSkipped},
        {"runStage", 2, kStatusSkipped, kStatusSkipped},     // inside the first search
        {"runStage", 30, kStatusCancelled, kStatusSkipped},  // inside the hold sweeps
        {"runDiskTests", 0, kStatusMeasured, kStatusSkipped},
        {"loadMode streaming-snc2", 0, kStatusMeasured, kStatusCancelled},
    };
    for (const Case& c : cases) {
        ScriptedExecutor executor;
        std::atomic<bool> cancel{false};
        executor.cancel = &cancel;
        executor.cancelAt = c.at;
        executor.cancelAfterRuns = c.afterRuns;
        const auto run = runWith(executor, runConfig({4, 6, 8}, true, true), cancel);
        EXPECT_TRUE(run.result.cancelled) << c.at << c.afterRuns;
        EXPECT_EQ(executor.cleanups, 1) << c.at;
        EXPECT_EQ(executor.calls.back(), "timeScale") << c.at;  // of the final progress report
        EXPECT_EQ(executor.calls[executor.calls.size() - 2], "cleanup") << c.at;
        EXPECT_EQ(run.result.holdStatus, c.holdStatus) << c.at << c.afterRuns;
        EXPECT_EQ(run.result.streamStatus, c.streamStatus) << c.at;
    }
}

// Test data that cannot be written (a full disk) runs nothing else: every planned test fails with
// the writer's reason and did not run to its end, while a test the plan skipped (streaming, for
// lack of space) keeps its own reason, as the setup page said.
// A test whose drive another test holds waits before it writes anything, saying for whom; a wait
// that ends without the drive (its limit passed) runs no test and says why for each, and a cancel
// while it waits is the user's.
TEST(Procedure, ATestWaitsForItsDriveBeforeWritingAnything) {
    const std::string why = "another load test on the drive of /data (process 4711) still ran after 120 min of waiting";
    ScriptedExecutor executor;
    executor.driveWaits = 3;
    executor.driveError = why;
    std::atomic<bool> cancel{false};
    const auto run = runWith(executor, runConfig({4, 6, 8}, true, true), cancel);
    EXPECT_EQ(executor.count("prepareData"), 0u);
    EXPECT_EQ(executor.count("runStage"), 0u);
    EXPECT_EQ(executor.cleanups, 1);
    std::size_t waits = 0;
    for (const EngineProgress& p : run.progress) {
        if (p.stage != kStageWaitingForDrive) continue;
        ++waits;
        EXPECT_EQ(p.driveHolder, 4711);
        EXPECT_EQ(p.fraction, 0.0);
    }
    EXPECT_EQ(waits, 3u);
    EXPECT_EQ(run.result.disk.error, why);
    EXPECT_EQ(run.result.streamStatus, kStatusFailed);
    EXPECT_EQ(run.result.holdReason, why);
    ASSERT_EQ(run.result.stages.size(), 1u);
    EXPECT_EQ(run.result.stages[0].reason, why);
    EXPECT_TRUE(run.result.stages[0].incomplete);
    EXPECT_FALSE(run.result.cancelled);

    // Cancelled while it waits: nothing ran, and the user ended it.
    ScriptedExecutor waiting;
    std::atomic<bool> flag{false};
    waiting.driveWaits = 100;
    waiting.cancel = &flag;
    waiting.cancelAt = "awaitDrive";
    const auto cancelled = runWith(waiting, runConfig({4, 6, 8}, true, true), flag);
    EXPECT_TRUE(cancelled.result.cancelled);
    EXPECT_EQ(waiting.count("prepareData"), 0u);
    EXPECT_EQ(waiting.cleanups, 1);
    EXPECT_TRUE(cancelled.result.disk.error.empty());

    // A drive that is free: the test writes its data at once.
    ScriptedExecutor free;
    std::atomic<bool> none{false};
    runWith(free, runConfig({4, 6, 8}, true, true), none);
    std::vector<std::string> work;
    for (const std::string& call : free.calls)
        if (call != "timeScale") work.push_back(call);
    ASSERT_GE(work.size(), 2u);
    EXPECT_EQ(work[0], "awaitDrive");
    EXPECT_EQ(work[1], "prepareData");
}

TEST(Procedure, AFailedPreparationRunsNothingElse) {
    const std::string error =
        "cannot write the test file /data/SonnariusPerfTest.snorg: system error 28 (No space "
        "left on device)";
    struct Case {
        bool streaming;
        const char* incomplete;
    };
    const Case cases[] = {
        {true, "tests 1\u20139 did not run: "},
        {false, "tests 1\u20137, 9 did not run: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.streaming);
        ScriptedExecutor executor;
        executor.prepareOk = false;
        executor.prepareError = error;
        std::atomic<bool> cancel{false};
        const RunConfig config = runConfig({4, 6, 8}, true, c.streaming);
        const auto run = runWith(executor, config, cancel);
        EXPECT_EQ(executor.count("runStage"), 0u);
        EXPECT_EQ(executor.count("loadMode allram-snc2"), 0u);
        EXPECT_EQ(executor.cleanups, 1);
        ASSERT_EQ(run.result.stages.size(), 1u);
        EXPECT_EQ(run.result.stages[0].status, kStatusFailed);
        EXPECT_EQ(run.result.stages[0].reason, error);
        // Nothing written, so the disk tests and the held keys failed for the same reason.
        EXPECT_EQ(run.result.disk.error, error);
        EXPECT_EQ(run.result.holdStatus, kStatusFailed);
        EXPECT_EQ(run.result.holdReason, error);
        EXPECT_EQ(run.result.streamStatus, c.streaming ? kStatusFailed : kStatusSkipped);
        EXPECT_EQ(run.result.streamReason, c.streaming ? error : config.plan.streamingSkipReason);
        EXPECT_FALSE(run.result.cancelled);
        const auto rows = numberResults(run.result, false, 512, 8, 1, {});
        EXPECT_EQ(incompleteTestsText(rows, 1), c.incomplete + error);
    }
}

// A lost engine (its host killed, crashed or frozen) ends the test it played, which did not run to
// its end; the next test starts an engine afresh, and a test whose engine cannot be started does
// not run, each saying why. Only the tests that did not run are named.
TEST(Procedure, AnEngineLostInATestIsStartedAfreshForTheNext) {
    const std::string killed = "engine stopped during the run (exit code 137, ended by signal 9)";
    struct Case {
        const char* name;
        bool restartFails;
        std::size_t engineLoads;
        std::string incomplete;
    };
    const Case cases[] = {
        {"restarted", false, 2, "test 4 did not run: " + killed},
        {"restart fails", true, 4,
         "test 4 did not run: " + killed +
             "; tests 5\u20137 did not run: engine: Loader stopped; test 9 did not run: no polyphony test measured a "
             "value to start from"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedExecutor executor;
        int runsOfFour = 0;
        executor.answer = [&](const StageRequest& r) {
            if (r.mode != kModeAllRam || r.workers != 4 || r.frames != 256 || ++runsOfFour < 2)
                return executor.model(r);
            if (c.restartFails) executor.failLoadMode = kModeAllRam;
            return executor.loseEngine(r, killed);
        };
        std::atomic<bool> cancel{false};
        const auto run = runWith(executor, runConfig({4, 6, 8}, true, true), cancel);
        EXPECT_EQ(runsOfFour, 2) << "no run after the engine was lost";
        EXPECT_EQ(executor.count("loadMode allram-snc2"), c.engineLoads);
        const StageRun* four = findStage(run.result, kModeAllRam, 4, 256);
        ASSERT_NE(four, nullptr);
        EXPECT_EQ(four->status, kStatusFailed);
        EXPECT_EQ(four->reason, killed);
        EXPECT_TRUE(four->incomplete);
        const auto rows = numberResults(run.result, false, 512, 8, 1, {});
        EXPECT_EQ(rows[4].status, c.restartFails ? kStatusFailed : kStatusMeasured);
        EXPECT_EQ(rows[5].status, c.restartFails ? kStatusFailed : kStatusMeasured);
        EXPECT_EQ(rows[7].status, kStatusMeasured);  // the streaming engine starts on its own
        EXPECT_EQ(incompleteTestsText(rows, 1), c.incomplete);
    }
}

// The audio server going away ends every engine test left at once with its reason, whenever it
// goes: no engine is started again to find no server. The disk tests still run.
TEST(Procedure, ALostAudioServerEndsTheRemainingEngineTestsAtOnce) {
    const std::string gone =
        "engine stopped during the run (exit code 139, ended by signal 11); the audio server stopped";
    ScriptedExecutor executor;
    executor.answer = [&](const StageRequest& r) {
        if (r.mode != kModeAllRam || r.workers != 6) return executor.model(r);
        executor.serverLost = gone;
        return executor.loseEngine(r, gone);
    };
    std::atomic<bool> cancel{false};
    const auto run = runWith(executor, runConfig({4, 6, 8}, true, true), cancel);
    EXPECT_EQ(executor.count("loadMode allram-snc2"), 1u);
    EXPECT_EQ(executor.count("loadMode allram-hold"), 0u);
    EXPECT_EQ(executor.count("loadMode streaming-snc2"), 1u) << "refused at once";
    EXPECT_EQ(executor.count("runDiskTests"), 1u);
    const auto rows = numberResults(run.result, false, 512, 8, 1, {});
    EXPECT_EQ(rows[3].status, kStatusMeasured);
    for (int t = 5; t <= 9; ++t) {
        EXPECT_EQ(rows[t - 1].status, kStatusFailed) << t;
        EXPECT_EQ(rows[t - 1].reason, gone) << t;
    }
    EXPECT_EQ(rows[1].status, kStatusMeasured);
    EXPECT_EQ(incompleteTestsText(rows, 1), "tests 5\u20139 did not run: " + gone);
    // German: the words of the test, the reasons in them too where the report shows them.
    EXPECT_EQ(incompleteTestsText(rows, 0),
              "Tests 5\u20139 liefen nicht: die Engine hat sich w\u00e4hrend des Laufs beendet (Exit-Code 139, durch "
              "Signal 11 beendet); der Audioserver wurde beendet");
}

// Test 1's figure is the data written over the time the writing took (4 s here), also when the
// file is smaller than planned (4 GiB) and the disk tests that read it afterwards fail; the size
// the disk tests found stands in only where the writer cannot tell.
TEST(Procedure, TheTestDataSpeedIsWhatWasWrittenOverItsTime) {
    struct Case {
        std::uint64_t written;
        const char* diskError;
        double mbps;  // MiB/s
        std::uint64_t bytes;  // what the record says was written
    };
    const Case cases[] = {
        {256ull << 20, "cannot read the test file /t/x: system error 5 (Input/output error)", 64.0, 256ull << 20},
        {256ull << 20, "", 64.0, 256ull << 20},
        {0, "", 512.0, 2ull << 30},  // the 2 GiB file the disk tests read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        SCOPED_TRACE(c.diskError);
        ScriptedExecutor executor;
        executor.writtenBytes = c.written;
        executor.diskError = c.diskError;
        std::atomic<bool> cancel{false};
        const auto run = runWith(executor, runConfig({4, 6, 8}, true, true), cancel);
        EXPECT_DOUBLE_EQ(run.result.disk.writeSeconds, 4.0);
        EXPECT_DOUBLE_EQ(run.result.disk.writeMBps, c.mbps);
        EXPECT_EQ(run.result.disk.writeBytes, c.bytes);
    }
}

// What was written is known as soon as it is written, whatever ends the test later, and nothing
// counts as written where the writing failed (its part removed) or nothing was to be written.
TEST(Procedure, TheBytesWrittenAreWhatWasWrittenHoweverTheTestEnds) {
    struct Case {
        const char* name;
        bool prepareOk;
        const char* cancelAt;
        bool plansWrites;
        std::uint64_t bytes;
    };
    const Case cases[] = {
        {"written, then cancelled before the disk tests", true, "loadMode allram-snc2", true, 256ull << 20},
        {"the writing failed", false, "", true, 0},
        {"the plan writes nothing", true, "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedExecutor executor;
        executor.writtenBytes = 256ull << 20;
        executor.prepareOk = c.prepareOk;
        std::atomic<bool> cancel{false};
        executor.cancel = &cancel;
        executor.cancelAt = c.cancelAt;
        const auto run = runWith(executor, runConfig({4, 6, 8}, c.plansWrites, c.plansWrites), cancel);
        EXPECT_EQ(run.result.disk.writeBytes, c.bytes);
    }
}

// The RAM-resident engine never starts: each of its tests tries an engine of its own and fails
// with the engine's words, the held keys have no figure to start from, while the test data that
// was written is still measured and the streaming engine, started on its own, still runs.
TEST(Procedure, AFailedEngineLoadFailsTheEngineTestsButMeasuresTheDiskAndStreaming) {
    ScriptedExecutor executor;
    executor.failLoadMode = kModeAllRam;
    std::atomic<bool> cancel{false};
    const auto run = runWith(executor, runConfig({4, 6, 8}, true, true), cancel);
    EXPECT_EQ(executor.count("runDiskTests"), 1u);
    EXPECT_EQ(executor.count("loadMode allram-hold"), 0u);
    // The first test's, then one for each test after it: 5, 6 and the doubled buffer.
    EXPECT_EQ(executor.count("loadMode allram-snc2"), 4u);
    EXPECT_EQ(executor.count("runBaseline"), 0u);
    EXPECT_EQ(run.result.holdStatus, kStatusSkipped);
    EXPECT_EQ(run.result.holdReason, "no polyphony test measured a value to start from");
    EXPECT_TRUE(run.result.holdIncomplete);
    EXPECT_GT(run.result.disk.writeMBps, 0.0);
    EXPECT_FALSE(run.result.disk.readSmall.perSecond.empty());
    EXPECT_EQ(run.result.streamStatus, kStatusMeasured);

    // Numbered: tests 1 and 2 measured, 4 to 7 failed with the reason, none "not applicable".
    const auto rows = numberResults(run.result, false, 512, 8, 1, {4, 6, 8});
    EXPECT_EQ(rows[0].status, kStatusMeasured);
    EXPECT_EQ(rows[1].status, kStatusMeasured);
    for (const int t : {4, 5, 6, 7}) {
        EXPECT_EQ(rows[t - 1].status, kStatusFailed) << t;
        EXPECT_EQ(rows[t - 1].reason, "engine: Loader stopped") << t;
    }
    EXPECT_EQ(rows[7].status, kStatusMeasured);
    EXPECT_EQ(incompleteTestsText(rows, 1),
              "tests 4\u20137 did not run: engine: Loader stopped; test 9 did not run: no polyphony test measured a "
              "value to start from");
}

// A host killed as it first loads (by another program, or crashed) costs the test it was started
// for, as a host lost later costs only its own test: the next test starts an engine afresh and
// the rest measure. It once failed tests 4 to 9 for one outside kill. The idle run, which had no
// engine to play on, says why it measured nothing, as the report's "Audio at idle" line and the
// JSON's "idle_reason" show it (they said nothing).
TEST(Procedure, AnEngineKilledAtItsFirstStartCostsOnlyItsTest) {
    const std::string killed = "engine stopped while loading (exit code 137, ended by signal 9)";
    ScriptedExecutor executor;
    executor.failingLoads = {killed};
    std::atomic<bool> cancel{false};
    const auto run = runWith(executor, runConfig({4, 6, 8}, true, true), cancel);
    EXPECT_EQ(executor.count("loadMode allram-snc2"), 2u);
    EXPECT_EQ(executor.count("runBaseline"), 0u);
    const auto rows = numberResults(run.result, false, 512, 8, 1, {4, 6, 8});
    EXPECT_EQ(rows[3].status, kStatusFailed);
    EXPECT_EQ(rows[3].reason, killed);
    for (const int t : {1, 2, 5, 6, 7, 8, 9, 10}) EXPECT_EQ(rows[t - 1].status, kStatusMeasured) << t;
    EXPECT_EQ(incompleteTestsText(rows, 1), "test 4 did not run: " + killed);
    const AudioBaseline& idle = run.result.baseline;
    EXPECT_FALSE(idle.measured);
    EXPECT_TRUE(idle.notStarted);
    EXPECT_EQ(idle.reason, killed);
    EXPECT_EQ(baselineReportValue(idle, 1),
              "not measured: the engine of the idle run at 256 frames did not start (" + killed + ")");
    EXPECT_EQ(baselineReportValue(idle, 0),
              "nicht gemessen: die Engine f\u00fcr den Leerlauf bei 256 Frames startete nicht (die Engine hat sich "
              "beim Laden beendet (Exit-Code 137, durch Signal 9 beendet))");
}

// A cancel that breaks off the engine's start is the user's, not an engine failure.
TEST(Procedure, ACancelDuringTheEngineStartIsNoFailure) {
    ScriptedExecutor executor;
    executor.failLoadMode = kModeAllRam;
    std::atomic<bool> cancel{false};
    executor.cancel = &cancel;
    executor.cancelAt = "loadMode allram-snc2";
    const auto run = runWith(executor, runConfig({4, 6, 8}, true, true), cancel);
    EXPECT_TRUE(run.result.cancelled);
    EXPECT_TRUE(run.result.stages.empty());
    EXPECT_EQ(executor.count("runDiskTests"), 0u);
    EXPECT_EQ(executor.cleanups, 1);
}

TEST(Procedure, AFixedBufferMakesOnlyTheDoubledBufferTestNotApplicable) {
    ScriptedExecutor executor;
    executor.fixedBuffer = true;
    std::atomic<bool> cancel{false};
    const auto run = runWith(executor, runConfig({4, 6, 8}, true, false), cancel);
    const StageRun* doubled = findStage(run.result, kModeAllRam, 4, 512);
    ASSERT_NE(doubled, nullptr);
    EXPECT_EQ(doubled->status, kStatusSkipped);
    EXPECT_EQ(doubled->reason, "not applicable on this computer");
    EXPECT_EQ(findStage(run.result, kModeAllRam, 8, 256)->status, kStatusMeasured);
    for (const StageRequest& r : executor.requests) EXPECT_NE(r.frames, 512u);
}

TEST(Procedure, ARunLongerThanItsStageEstimatePushesTheTotalUp) {
    // The first three runs fail, so the first search plays seven runs where five were estimated.
    ScriptedExecutor executor;
    int runs = 0;
    executor.answer = [&](const StageRequest& r) {
        StageResult result = executor.model(r);
        if (++runs <= 3) result.pass = false;
        return result;
    };
    std::atomic<bool> cancel{false};
    const auto run = runWith(executor, runConfig({8}, true, false), cancel);
    const double first = run.progress.front().remainingSeconds;
    EXPECT_GE(run.totalSeconds, first + 2 * 27.5 - 1e-9);
    for (std::size_t i = 0; i + 1 < run.progress.size(); ++i) EXPECT_LE(run.progress[i].fraction, 0.995);
}

// However a test ends early, every test it finished keeps its figure: a cancel as the engine
// starts keeps the test data's speed (it once read "aborted: cancelled by the user" beside a
// later engine test's figure), one in the held keys the polyphony tests; an error of the
// procedure's own (memory ran out, a thread could not start) is no cancel by the user: the tests
// it did not finish fail with it, the executor still cleans up once, and the figures before stand
// (the window once took it for a cancel and showed no figure at all).
TEST(Procedure, EveryTestFinishedBeforeTheEndKeepsItsFigure) {
    const std::string stopped = "the test stopped: std::bad_alloc";
    struct Case {
        const char* name;
        const char* cancelAt;
        const char* throwAt;
        std::vector<int> finished;  // the tests with their figures
        std::string incomplete;     // as the result page says it
    };
    const std::string byUser = "cancelled by the user";
    const Case cases[] = {
        {"cancelled as the engine starts", "loadMode allram-snc2", "", {1}, "tests 2\u20139 did not run: " + byUser},
        // The recommendation rests on the polyphony tests it finished, after a cancel too (the answer
        // once read "not measured: cancelled by the user" with test 6 measured).
        {"cancelled as the held keys' engine starts", "loadMode allram-hold", "", {1, 4, 5, 6, 7, 10},
         "tests 2\u20133, 8\u20139 did not run: " + byUser},
        {"an error in the first engine run", "", "runStage", {1}, "tests 2\u20139 did not run: " + stopped},
        // As after any failed stage.
        {"an error in the disk tests", "", "runDiskTests", {1, 4, 5, 6, 7, 9, 10},
         "tests 2\u20133, 8 did not run: " + stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedExecutor executor;
        executor.writtenBytes = 256ull << 20;
        std::atomic<bool> cancel{false};
        executor.cancel = &cancel;
        executor.cancelAt = c.cancelAt;
        executor.throwAt = c.throwAt;
        const auto run = runWith(executor, runConfig({4, 6, 8}, true, true), cancel);
        const bool cancelled = *c.cancelAt != '\0';
        EXPECT_EQ(run.result.cancelled, cancelled);
        EXPECT_EQ(run.result.stoppedReason, cancelled ? "" : stopped);
        EXPECT_EQ(executor.cleanups, 1);
        EXPECT_EQ(run.progress.back().stage, kStageFinished);
        const auto rows = numberResults(run.result, run.result.cancelled, 512, 8, 1, {});
        for (const NumberedResult& row : rows) {
            SCOPED_TRACE(row.test);
            const bool finished = std::count(c.finished.begin(), c.finished.end(), row.test) != 0;
            if (finished) {
                EXPECT_EQ(row.status, kStatusMeasured) << row.reason;
                EXPECT_EQ(row.value.has_value(), row.test != 10);  // the recommendation's figures are its own
            } else if (cancelled) {
                EXPECT_EQ(row.status, kStatusCancelled);
                EXPECT_EQ(row.reason, byUser);
                EXPECT_FALSE(row.value.has_value());
            } else {
                EXPECT_EQ(row.status, kStatusFailed);
                EXPECT_EQ(row.reason, stopped);
                EXPECT_FALSE(row.value.has_value());
            }
        }
        // Test 1's figure is what was written over the writing's 4 s.
        EXPECT_DOUBLE_EQ(rows[0].value.value_or(0.0), 64.0);
        EXPECT_EQ(incompleteTestsText(rows, 1), c.incomplete);
    }
}

// The result as it would stand were the test to end there is given each time one of its tests
// ends, for the report an ending at once still writes (a second signal ended the launcher without
// any report): each copy holds exactly the tests finished by then, with the figures the whole run
// ends with, and the answer once the polyphony tests it rests on are finished.
TEST(Procedure, TheResultSoFarIsGivenAsEachTestEndsWithItsFigures) {
    ScriptedExecutor executor;
    executor.writtenBytes = 256ull << 20;  // else the disk tests' file size would refine test 1's figure
    std::atomic<bool> cancel{false};
    RunConfig config = runConfig({4, 6, 8}, true, true);
    std::vector<EngineResult> soFar;
    config.finishedSoFar = [&soFar](const EngineResult& result) { soFar.push_back(result); };
    const auto run = runWith(executor, config, cancel);
    const auto numbered = [](EngineResult result) {
        result.stoppedReason = "ended at once";
        return numberResults(result, false, 512, 8, 1, {4, 6, 8});
    };
    const auto measured = [&](const EngineResult& result) {
        std::vector<int> tests;
        for (const NumberedResult& row : numbered(result))
            if (row.status == kStatusMeasured) tests.push_back(row.test);
        return tests;
    };
    const std::vector<std::vector<int>> expected = {
        {1},                              // the test data written
        {1},                              // the idle run
        {1, 4},                           // each polyphony test
        {1, 4, 5},
        {1, 4, 5, 6},
        {1, 4, 5, 6, 10},                 // the answer, from the series
        {1, 4, 5, 6, 7, 10},              // the doubled buffer
        {1, 4, 5, 6, 7, 9, 10},           // the held keys
        {1, 2, 4, 5, 6, 7, 9, 10},        // the drive's reads (this executor's: small blocks only)
        {1, 2, 4, 5, 6, 7, 8, 9, 10},     // the streaming
    };
    ASSERT_EQ(soFar.size(), expected.size());
    const auto final = numbered(run.result);
    for (std::size_t i = 0; i < soFar.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(measured(soFar[i]), expected[i]);
        EXPECT_FALSE(soFar[i].cancelled);
        for (const NumberedResult& row : numbered(soFar[i]))
            if (row.status == kStatusMeasured) {
                EXPECT_EQ(row.value, final[static_cast<std::size_t>(row.test - 1)].value) << row.test;
            }
    }
    EXPECT_EQ(soFar.back().recValue, run.result.recValue);
    EXPECT_GT(soFar[5].recValue, 0.0);
}

// Test data that lies in memory (a work folder on tmpfs) gives no test that measures the drive a
// figure: its writing (test 1), the reads (2 and 3) and the streaming (8) are refused alike, with
// the same words, where test 1 once showed memory's speed as the drive's and test 8 streamed from
// memory; the engine tests, which the drive does not limit, still measure. On a drive nothing is
// refused.
TEST(Procedure, TestDataInMemoryIsRefusedByEveryTestThatMeasuresTheDrive) {
    struct statfs info {};
    if (::statfs("/dev/shm", &info) != 0 || static_cast<unsigned long>(info.f_type) != TMPFS_MAGIC)
        GTEST_SKIP() << "no memory file system at /dev/shm";
    sonnarius::fixtures::DiskScratch drive;
    const std::string inMemory = "/dev/shm/procedure-test-data-" + std::to_string(::getpid()) + ".snorg";
    const std::string refusal = "the test file " + inMemory + " lies on a memory file system (tmpfs), not on a drive";
    for (const std::string& file : {inMemory, drive.file("SonnariusPerfTest.snorg")}) {
        SCOPED_TRACE(file);
        const bool refused = file == inMemory;
        ScriptedExecutor executor;
        executor.dataFile = file;
        std::atomic<bool> cancel{false};
        const auto run = runWith(executor, runConfig({4, 6, 8}, true, true), cancel);
        EXPECT_EQ(run.result.driveRefusal, refused ? refusal : "");
        // Nothing is read or streamed from memory.
        EXPECT_EQ(executor.count("runDiskTests"), refused ? 0u : 1u);
        EXPECT_EQ(executor.count("loadMode streaming-snc2") == 0, refused);
        const auto rows = numberResults(run.result, false, 512, 8, 1, {});
        for (const NumberedResult& row : rows) {
            SCOPED_TRACE(row.test);
            if (refused && std::count(kDriveTests.begin(), kDriveTests.end(), row.test) != 0) {
                EXPECT_EQ(row.status, kStatusFailed);
                EXPECT_EQ(row.reason, refusal);
                EXPECT_TRUE(row.incomplete);
                EXPECT_FALSE(row.value.has_value());
            } else if (row.test != 3) {  // the scripted disk tests read no large blocks
                EXPECT_EQ(row.status, kStatusMeasured) << row.reason;
            }
        }
        EXPECT_EQ(incompleteTestsText(rows, 1), refused ? "tests 1\u20133, 8 did not run: " + refusal : "");
        if (refused) {
            EXPECT_EQ(incompleteTestsText(rows, 0),
                      "Tests 1\u20133, 8 liefen nicht: die Testdatei " + inMemory +
                          " liegt in einem Speicher-Dateisystem (tmpfs), nicht auf einem Laufwerk");
        }
        EXPECT_FALSE(std::filesystem::exists(inMemory)) << "the check makes nothing";
    }
}

}  // namespace

namespace {

// The remaining time of every progress report: it starts at the whole estimate, never grows (a
// stage that overruns pushes the total and the done time up together), never goes below zero, is
// zero only once the last stage has begun, and is exactly zero at the end. Overrunning searches
// (every run failing) and the quick limits of the automatic tests included.
TEST(Procedure, TheRemainingTimeCountsDownFromTheEstimateToZero) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> workers;
        bool engine, streaming;
        bool quick;
        bool runsFail;
    };
    const Case cases[] = {
        {"standard", {4, 6, 8}, true, true, false, false},
        {"quick", {2, 3, 4}, true, true, true, false},
        {"quick, every run failing", {2, 3, 4}, true, true, true, true},
        {"every run failing", {4, 6, 8}, true, true, false, true},
        {"engine only", {4, 6, 8}, true, false, false, true},
        {"streaming only", {4, 6, 8}, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedExecutor executor;
        if (c.runsFail) {
            executor.answer = [&executor](const StageRequest& r) {
                StageResult result = executor.model(r);
                result.pass = false;
                return result;
            };
        }
        std::atomic<bool> cancel{false};
        RunConfig config = runConfig(c.workers, c.engine, c.streaming);
        const RunLimits limits = c.quick ? quickRunLimits() : standardRunLimits();
        config.plan.stageSeconds = limits.plan.stageSeconds;
        const auto run = runWith(executor, config, cancel, limits.procedure);
        ASSERT_GE(run.progress.size(), 2u);
        EXPECT_GT(run.progress.front().remainingSeconds, 0.0);
        // The last stage: streaming when planned, else the disk reads.
        const std::int32_t lastStage = c.streaming ? kStageStreaming : kStageReadSmall;
        bool lastBegun = false;
        for (std::size_t i = 0; i < run.progress.size(); ++i) {
            const EngineProgress& p = run.progress[i];
            lastBegun = lastBegun || p.stage == lastStage || (c.streaming && p.mode == kModeStreaming);
            EXPECT_GE(p.remainingSeconds, 0.0) << i;
            if (i > 0) {
                EXPECT_LE(p.remainingSeconds, run.progress[i - 1].remainingSeconds + 1e-9) << i;
            }
            if (!lastBegun) {
                EXPECT_GT(p.remainingSeconds, 0.0) << i << " stage " << p.stage;
            }
        }
        EXPECT_TRUE(lastBegun);
        EXPECT_EQ(run.progress.back().stage, kStageFinished);
        EXPECT_EQ(run.progress.back().remainingSeconds, 0.0);
    }
}

}  // namespace
