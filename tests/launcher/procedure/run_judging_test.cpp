#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "launcher/procedure/procedure.h"
#include "launcher/procedure/test_numbering.h"
#include "tests/launcher/procedure/run_helpers.h"
#include "tests/support/procedure/scripted_executor.h"

// Every kind of run the procedure plays, its engine lost (the player killed) in the middle of a
// test: the run is no figure, and its test did not run to its end, whatever its runs before it
// measured; the tests after it start their engine afresh.
namespace {

using namespace sonnarius::procedure;
using sonnarius::fixtures::runConfig;
using sonnarius::fixtures::ScriptedExecutor;

const std::string kKilled = "engine stopped during the run (exit code 137, ended by signal 9)";

struct Case {
    const char* kind;
    std::int32_t test;  // the test the run belongs to
    // Which run is lost: the progress reported just before it, and its request.
    std::function<bool(const EngineProgress&, const StageRequest&)> lostAt;
    std::function<void(ScriptedExecutor&, RunConfig&, ProcedureSettings&)> setUp = {};
};

bool search(const EngineProgress& p, std::uint32_t workers) {
    return p.stage == kStageSearch && !p.baselineRun && p.workers == workers && p.frames == 256;
}

TEST(RunJudging, ARunWhoseEngineIsLostLeavesItsTestIncompleteWhateverKindOfRunItIs) {
    const Case cases[] = {
        {"first run of a search", 5, [](const EngineProgress& p, const StageRequest&) { return search(p, 6); }},
        {"retry after a first run that was too fast", 4,
         [](const EngineProgress& p, const StageRequest&) {
             return search(p, 4) && p.runIndex == 1 && !p.lastFailure.empty();
         },
         [](ScriptedExecutor&, RunConfig&, ProcedureSettings& s) { s.startSpeed = 200.0; }},
        {"extension of light runs", 4,
         [](const EngineProgress& p, const StageRequest&) { return search(p, 4) && p.runIndex == 4; },
         [](ScriptedExecutor&, RunConfig&, ProcedureSettings& s) { s.seriesLoadFactors = {0.05, 0.1, 0.15}; }},
        {"confirmation", 6,
         [](const EngineProgress& p, const StageRequest&) { return p.stage == kStageConfirm && p.workers == 8; }},
        // The piece runs out at its fastest speed on the organ as it is (a lower bound was measured),
        // and the player is killed on the denser organ.
        {"denser organ", 4,
         [](const EngineProgress& p, const StageRequest&) { return search(p, 4) && p.rankCopies > 1; },
         [](ScriptedExecutor& e, RunConfig& c, ProcedureSettings&) {
             e.voicesPerSpeed = 0.2;
             e.mostCopies = 16;
             c.plan.poolSlots = 65536;
         }},
        {"doubled buffer", 7,
         [](const EngineProgress& p, const StageRequest&) { return p.frames == 512 && p.stage == kStageConfirm; }},
        {"idle baseline", 4, {}, [](ScriptedExecutor& e, RunConfig&, ProcedureSettings&) { e.baselineLostFor = kKilled; }},
        {"held keys", 9, [](const EngineProgress& p, const StageRequest&) { return p.stage == kStageHold && p.runIndex == 3; }},
        {"streaming", 8,
         [](const EngineProgress& p, const StageRequest&) { return p.stage == kStageStreaming && p.runIndex == 2; }},
        // Without the engine tests the streaming test measures its own reference first.
        {"streaming calibration", 8,
         [](const EngineProgress& p, const StageRequest& r) {
             return p.stage == kStageConfirm && r.mode == kModeStreaming;
         },
         [](ScriptedExecutor&, RunConfig& c, ProcedureSettings&) {
             c.plan.engineTests = false;
             c.plan.engineSkipReason = "not enough free memory (3.0 GB free, 7.1 GB needed)";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ScriptedExecutor executor;
        RunConfig config = runConfig({4, 6, 8}, true, true);
        ProcedureSettings settings;
        if (c.setUp) c.setUp(executor, config, settings);
        EngineProgress latest;
        int lost = 0;
        executor.answer = [&](const StageRequest& r) {
            if (lost != 0 || !c.lostAt || !c.lostAt(latest, r)) return executor.model(r);
            ++lost;
            return executor.loseEngine(r, kKilled);
        };
        const ProgressCallback onProgress = [&](const EngineProgress& p) { latest = p; };
        std::atomic<bool> cancel{false};
        Procedure procedure(executor, config, onProgress, cancel, settings);
        const EngineResult result = procedure.run();
        if (c.lostAt) {
            EXPECT_EQ(lost, 1) << "the run was played";
        }

        const auto rows = numberResults(result, false, config.plan.doubledFrames, 8, 1, config.plan.workerCounts);
        const NumberedResult& row = rows[static_cast<std::size_t>(c.test - 1)];
        EXPECT_EQ(row.status, kStatusFailed);
        EXPECT_TRUE(row.incomplete);
        EXPECT_EQ(row.reason, kKilled);
        EXPECT_FALSE(row.value.has_value()) << *row.value;
        EXPECT_FALSE(row.lowerBound);
        // Only that test: the next one starts its engine afresh.
        EXPECT_EQ(incompleteTestsText(rows, 1), "test " + std::to_string(c.test) + " did not run: " + kKilled);
        // A run that gave no figure is no run of the record either.
        for (const RunPoint& run : result.runs) EXPECT_GT(run.maxStereo, 0.0);
    }
}

// A run the user broke off is no figure either: the streaming test, cancelled in its last run,
// has no figure from the runs before.
TEST(RunJudging, ARunBrokenOffByTheCancelIsNoFigure) {
    ScriptedExecutor executor;
    std::atomic<bool> cancel{false};
    RunConfig config = runConfig({4, 6, 8}, true, true);
    EngineProgress latest;
    executor.answer = [&](const StageRequest& r) {
        const ProcedureSettings defaults;
        const auto last = static_cast<std::uint32_t>(defaults.streamingLoadFactors.size() + defaults.streamingExtraRuns);
        if (latest.stage == kStageStreaming && latest.runIndex == last) cancel = true;
        return executor.model(r);
    };
    const ProgressCallback onProgress = [&](const EngineProgress& p) { latest = p; };
    Procedure procedure(executor, config, onProgress, cancel, ProcedureSettings{});
    const EngineResult result = procedure.run();
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.streamStatus, kStatusCancelled);
    const auto rows = numberResults(result, true, config.plan.doubledFrames, 8, 1, config.plan.workerCounts);
    EXPECT_EQ(rows[7].status, kStatusCancelled);
    EXPECT_FALSE(rows[7].value.has_value());
    EXPECT_EQ(rows[3].status, kStatusMeasured) << "the tests that ran to their end keep their figures";
}

}  // namespace
