#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "launcher/procedure/evaluation.h"
#include "launcher/procedure/procedure.h"
#include "launcher/procedure/test_numbering.h"
#include "tests/launcher/procedure/run_helpers.h"
#include "tests/support/procedure/scripted_executor.h"

// The polyphony search, the hold sweeps and the streaming stage, driven through the procedure by
// scripted engines.
namespace {

using namespace sonnarius::procedure;
using sonnarius::fixtures::runConfig;
using sonnarius::fixtures::runWith;
using sonnarius::fixtures::ScriptedExecutor;

std::vector<std::int32_t> heldKeysPlayed(const ScriptedExecutor& e) {
    std::vector<std::int32_t> keys;
    for (const StageRequest& r : e.requests)
        if (r.heldKeys > 0) keys.push_back(r.heldKeys);
    return keys;
}

std::vector<StageRequest> requestsOf(const ScriptedExecutor& e, const std::string& mode, std::uint32_t frames = 256) {
    std::vector<StageRequest> out;
    for (const StageRequest& r : e.requests)
        if (r.mode == mode && r.frames == frames) out.push_back(r);
    return out;
}

TEST(PolyphonySearch, ConvergesOnTheEngineLimitAndConfirmsJustBelowIt) {
    ScriptedExecutor executor;
    std::atomic<bool> cancel{false};
    const auto run = runWith(executor, runConfig({8}, true, false), cancel);
    const StageRun& search = run.result.stages.front();
    EXPECT_EQ(search.status, kStatusMeasured);
    EXPECT_NEAR(search.value, 9300.0, 1.0);
    EXPECT_NEAR(search.speed, 93.0, 0.01);
    EXPECT_NEAR(search.baseLoad, 0.07, 1e-9);
    EXPECT_NEAR(search.r2, 1.0, 1e-9);
    const auto requests = requestsOf(executor, kModeAllRam);
    ASSERT_EQ(requests.size(), 4u);  // three planned runs and the confirmation
    EXPECT_DOUBLE_EQ(requests[0].speed, 10.0);
    EXPECT_NEAR(requests[3].speed, 93.0 * 0.97, 0.01);
    EXPECT_TRUE(run.result.runs[3].anchor);
    EXPECT_FALSE(run.result.runs[2].anchor);
}

// Loads that fall as the voices rise (a busy machine calming down) give no load model: the search
// still keeps its best passing run, but reports no cost per voice rather than a negative one, so
// the recommendation's microseconds per voice are never below zero.
TEST(PolyphonySearch, WithoutALoadModelTheCostPerVoiceIsUnknownNotNegative) {
    ScriptedExecutor executor;
    executor.answer = [](const StageRequest& r) {
        StageResult result;
        result.speed = r.speed;
        result.maxStereo = r.speed * 100.0;
        for (int i = 0; i < 10; ++i) {
            const double v = result.maxStereo * (0.55 + 0.05 * i);
            result.windows.push_back({v, std::max(0.9 - v * 1e-4, 0.05)});
        }
        result.pass = true;
        return result;
    };
    std::atomic<bool> cancel{false};
    const auto run = runWith(executor, runConfig({8}, true, false), cancel);
    const StageRun& search = run.result.stages.front();
    EXPECT_EQ(search.status, kStatusMeasured);
    EXPECT_GT(search.value, 0.0);
    EXPECT_EQ(search.loadPerVoice, 0.0);
    EXPECT_GE(run.result.usPerVoice, 0.0);
}

TEST(PolyphonySearch, LightRunsExtendTheSearchTwiceAtMost) {
    // The engine saturates at 2,000 voices, so no run comes near the limit.
    ScriptedExecutor executor;
    executor.answer = [&](const StageRequest& r) {
        StageRequest capped = r;
        capped.speed = std::min(r.speed, 20.0);
        StageResult result = executor.model(capped);
        result.speed = r.speed;
        return result;
    };
    std::vector<std::uint32_t> runCounts;
    std::atomic<bool> cancel{false};
    RunConfig config = runConfig({8}, true, false);
    const auto run = runWith(executor, config, cancel);
    for (const EngineProgress& p : run.progress)
        if (p.stage == kStageSearch && p.frames == 256) runCounts.push_back(p.runCount);
    // Five planned runs (three and two extensions), then the confirmation: no sixth planned run.
    EXPECT_EQ(requestsOf(executor, kModeAllRam).size(), 6u);
    EXPECT_EQ(runCounts.back(), 6u);
}

// A machine that plays more than the piece gives at its fastest speed: the search ends there, and
// the figure is the voices that run reached, marked as a lower bound with its load, not the load
// model's extrapolation past every run (which the report used to call "measured").
TEST(PolyphonySearch, APieceThatRunsOutAtTheFastestSpeedGivesOnlyALowerBound) {
    ScriptedExecutor executor;
    executor.voicesPerSpeed = 0.2;  // 2,000 voices at 10,000 %, a mean load of 0.22 there
    std::atomic<bool> cancel{false};
    const auto run = runWith(executor, runConfig({8}, true, true), cancel);
    const StageRun& search = run.result.stages.front();
    EXPECT_EQ(search.status, kStatusMeasured);
    EXPECT_TRUE(search.lowerBound);
    EXPECT_TRUE(search.measured);
    EXPECT_DOUBLE_EQ(search.value, 2000.0);
    EXPECT_DOUBLE_EQ(search.speed, kFastestSpeedPercent);
    EXPECT_NEAR(search.fastestLoad, 0.07 + 2000.0 * 0.775 * 1e-4, 1e-9);  // the mean of its windows
    const auto requests = requestsOf(executor, kModeAllRam);
    // The fastest speed is played once: no confirmation, refinement or extension plays it again.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const StageRequest& r) { return r.speed >= kFastestSpeedPercent; }),
              1);
    EXPECT_DOUBLE_EQ(requests.back().speed, kFastestSpeedPercent);
    // The recommendation and the streaming test rest on it, and say so.
    EXPECT_TRUE(run.result.recLowerBound);
    EXPECT_DOUBLE_EQ(run.result.recValue, 2000.0);
    ASSERT_EQ(run.result.streamStatus, kStatusMeasured);
    EXPECT_TRUE(run.result.stages.back().lowerBound);

    // A machine that fails at the fastest speed has its limit there: no lower bound.
    ScriptedExecutor bounded;
    bounded.voicesPerSpeed = 0.2;
    bounded.costPerVoice = 1.0 / 1900.0;
    const auto limited = runWith(bounded, runConfig({8}, true, false), cancel);
    EXPECT_EQ(limited.result.stages.front().status, kStatusMeasured);
    EXPECT_FALSE(limited.result.stages.front().lowerBound);
    EXPECT_LT(limited.result.stages.front().value, 2000.0);
}

// Where the executor can make the organ denser, a search that ran out of piece is played again on
// an organ whose ranks sound several times, so that the machine, not the piece, ends it; the later
// searches keep that organ, and the streaming test, which plays the organ as it is, asks for the
// speed that matches (cut short at the fastest: its figure is then a lower bound of its own).
TEST(PolyphonySearch, APieceThatRunsOutIsPlayedAgainOnADenserOrgan) {
    ScriptedExecutor executor;
    executor.voicesPerSpeed = 0.2;  // 2,000 voices at the fastest speed on the organ as it is
    executor.mostCopies = 16;
    RunConfig config = runConfig({4, 8}, true, true);
    config.plan.poolSlots = 65536;  // no pool in the way here
    std::atomic<bool> cancel{false};
    const auto run = runWith(executor, config, cancel);
    // The first search gave 2,000 voices at a mean load of 0.225: the period holds about six times
    // that, so the organ sounds nine times (the limit near two thirds of the fastest speed).
    EXPECT_EQ(executor.count("loadMode allram-snc2 x9"), 1u);
    EXPECT_EQ(executor.count("loadMode allram-snc2"), 1u);
    ASSERT_GE(run.result.stages.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const StageRun& search = run.result.stages[static_cast<std::size_t>(i)];
        EXPECT_EQ(search.status, kStatusMeasured) << i;
        EXPECT_FALSE(search.lowerBound) << i;
        EXPECT_EQ(search.rankCopies, 9u) << i;
        EXPECT_NEAR(search.value, 9300.0, 300.0) << i;  // the machine's limit: (1 - 0.07) / 1e-4
    }
    EXPECT_FALSE(run.result.recLowerBound);
    // Streaming plays the organ as it is, nine times faster than the reference: cut at the fastest.
    for (const StageRequest& r : requestsOf(executor, kModeStreaming)) EXPECT_DOUBLE_EQ(r.speed, kFastestSpeedPercent);
    ASSERT_EQ(run.result.streamStatus, kStatusMeasured);
    const StageRun& streaming = run.result.stages.back();
    EXPECT_EQ(streaming.mode, kModeStreaming);
    EXPECT_TRUE(streaming.lowerBound);
    EXPECT_DOUBLE_EQ(streaming.value, 2000.0);

    // A denser organ whose runs fail below the voices the organ as it was passed with (a machine
    // busy with something else) does not replace that proof.
    ScriptedExecutor busy;
    busy.voicesPerSpeed = 0.2;
    busy.mostCopies = 16;
    busy.answer = [&](const StageRequest& r) {
        StageResult result = busy.model(r);
        if (busy.copies > 1 && result.maxStereo > 1000.0) result.pass = false;
        return result;
    };
    config.plan.streamingTests = false;
    const auto proof = runWith(busy, config, cancel);
    EXPECT_EQ(busy.count("loadMode allram-snc2 x9"), 1u);
    EXPECT_TRUE(proof.result.stages.front().lowerBound);
    EXPECT_EQ(proof.result.stages.front().rankCopies, 1u);
    EXPECT_DOUBLE_EQ(proof.result.stages.front().value, 2000.0);

    // A denser organ that cannot be loaded leaves the lower bound, and the organ it was measured on
    // is loaded again for the tests that follow.
    ScriptedExecutor refusing;
    refusing.voicesPerSpeed = 0.2;
    refusing.mostCopies = 16;
    refusing.denserFails = true;
    const auto kept = runWith(refusing, config, cancel);
    // Tried once for each search that ran out (both worker counts and the doubled buffer), each time
    // followed by the organ as it is.
    const auto denser = std::count_if(refusing.calls.begin(), refusing.calls.end(),
                                      [](const std::string& c) { return c.rfind("loadMode allram-snc2 x", 0) == 0; });
    EXPECT_EQ(denser, 3);
    EXPECT_EQ(refusing.count("loadMode allram-snc2"), 4u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(kept.result.stages[static_cast<std::size_t>(i)].status, kStatusMeasured) << i;
        EXPECT_TRUE(kept.result.stages[static_cast<std::size_t>(i)].lowerBound) << i;
        EXPECT_EQ(kept.result.stages[static_cast<std::size_t>(i)].rankCopies, 1u) << i;
    }
}

// A processor that plays more voices than the player's pool holds: the runs beyond the pool lose
// voices to it, and the search's figure is the pool's, which the stage and the recommendation say.
// Stealing while slots are free, or a processor that gives out below the pool, is the machine's.
TEST(PolyphonySearch, AFigureTheVoicePoolEndsIsMarkedAsThePools) {
    struct Case {
        const char* name;
        double costPerVoice;
        std::uint32_t slotsAtSteal;  // the slots in use when the runs beyond the pool lose voices
        bool capped;
    };
    const Case cases[] = {
        {"the pool fills first", 1.0 / 10000.0, 4096, true},
        {"voices stolen with slots to spare", 1.0 / 10000.0, 3500, false},
        {"the processor gives out below the pool", 1.0 / 3000.0, 4096, false},
    };
    for (const Case& c : cases) {
        ScriptedExecutor executor;
        executor.costPerVoice = c.costPerVoice;
        executor.answer = [&](const StageRequest& r) {
            StageResult result = executor.model(r);
            if (!result.pass || result.maxStereo <= 4096.0) return result;
            // One slot per voice on this organ: the pool holds 4,096 and steals beyond them.
            result.maxStereo = 4096.0;
            for (LoadWindow& w : result.windows) {
                w.voices = std::min(w.voices, 4096.0);
                w.load = executor.baseLoad + w.voices * c.costPerVoice;
            }
            result.pass = false;
            result.reason = "stolen=12 at 1.2 s, stereo 4096";
            result.maxSlots = c.slotsAtSteal;
            result.stolenOrRefused = 12;
            return result;
        };
        RunConfig config = runConfig({8}, true, false);
        config.plan.poolSlots = 4096;
        std::atomic<bool> cancel{false};
        const auto run = runWith(executor, config, cancel);
        const StageRun& search = run.result.stages.front();
        ASSERT_EQ(search.status, kStatusMeasured) << c.name;
        EXPECT_EQ(search.poolCapped, c.capped) << c.name;
        EXPECT_EQ(run.result.recPoolCapped, c.capped) << c.name;
        EXPECT_FALSE(search.lowerBound) << c.name;
        EXPECT_LE(search.value, 4096.0) << c.name;
    }
}

TEST(PolyphonySearch, FirstRunRetriesHalveTheSpeedThenDropManuals) {
    // 900 voices, then 800 after halving: the speed is not what overloads, so a manual goes; with one
    // manual left the speed is halved again.
    ScriptedExecutor executor;
    const double voices[] = {900, 800, 700, 600};
    std::size_t n = 0;
    executor.answer = [&](const StageRequest& r) {
        StageResult result = executor.model(r);
        if (n < 4) {
            result.maxStereo = voices[n++];
            result.pass = false;
        }
        return result;
    };
    std::atomic<bool> cancel{false};
    const auto run = runWith(executor, runConfig({4, 8}, true, false), cancel);
    const auto requests = requestsOf(executor, kModeAllRam);
    ASSERT_GE(requests.size(), 5u);
    const double speeds[] = {10.0, 5.0, 5.0, 5.0, 2.5};
    const int manuals[] = {0, 0, 2, 1, 1};
    for (int i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(requests[i].speed, speeds[i]) << i;
        EXPECT_EQ(requests[i].manuals, manuals[i]) << i;
    }
    // The drop holds for the rest of the procedure: the second worker count plays one manual too.
    for (const StageRequest& r : requests) {
        if (r.workers == 8) {
            EXPECT_EQ(r.manuals, 1);
        }
    }
    EXPECT_EQ(run.result.manualsUsed, 1);
    EXPECT_EQ(run.result.stages.front().status, kStatusMeasured);
}

TEST(PolyphonySearch, ASearchWhoseFirstRunNeverPassesFailsWithTheLastRunsReason) {
    ScriptedExecutor executor;
    executor.answer = [&](const StageRequest& r) {
        StageResult result = executor.model(r);
        result.pass = false;
        result.reason = "output_dropouts=2";
        return result;
    };
    std::atomic<bool> cancel{false};
    const auto run = runWith(executor, runConfig({8}, true, false), cancel);
    const StageRun& search = run.result.stages.front();
    EXPECT_EQ(search.status, kStatusFailed);
    ASSERT_EQ(requestsOf(executor, kModeAllRam).size(), 7u);  // the first run and six retries, all recorded
    // The first run at speed 10 (1,000 voices), halved six times: the last one played 15.625 voices.
    EXPECT_EQ(search.reason, "audio dropouts at 16 voices (output_dropouts=2)");
    // Without a measured engine value there is no reference for the hold test, and it says so.
    EXPECT_EQ(run.result.holdStatus, kStatusSkipped);
    EXPECT_EQ(run.result.holdReason, "no polyphony test measured a value to start from");
}

TEST(HoldStage, SweepsGrowByTenPercentThenCloseInByFineSteps) {
    struct Case {
        double costPerVoice;        // sets the engine's limit and so the reference value
        std::int32_t mostHeldKeys;  // held keys that still pass
        std::vector<std::int32_t> firstSweep;
    };
    const Case cases[] = {
        // Reference 3,000 voices: start at 3000 / 2.5 / 120 = 10 keys.
        {0.93 / 3000.0, 25, {10, 11, 13, 15, 17, 19, 21, 24, 27, 25, 26}},
        // Passes at 13, fails at 15: fine steps of one from 14 (15 × 0.03 rounds to 0).
        {0.93 / 3000.0, 14, {10, 11, 13, 15, 14}},
    };
    for (const Case& c : cases) {
        ScriptedExecutor executor;
        executor.costPerVoice = c.costPerVoice;
        executor.answer = [&](const StageRequest& r) {
            StageResult result = executor.model(r);
            if (r.heldKeys > 0) result.pass = r.heldKeys <= c.mostHeldKeys;
            return result;
        };
        std::atomic<bool> cancel{false};
        const auto run = runWith(executor, runConfig({8}, true, false), cancel);
        const std::vector<std::int32_t> keys = heldKeysPlayed(executor);
        ASSERT_GE(keys.size(), c.firstSweep.size());
        EXPECT_EQ(std::vector<std::int32_t>(keys.begin(), keys.begin() + c.firstSweep.size()), c.firstSweep);
        // Later sweeps start at 90 % of the first sweep's best count.
        EXPECT_EQ(keys[c.firstSweep.size()], static_cast<std::int32_t>(c.mostHeldKeys * 0.9));
        EXPECT_EQ(run.result.holdStatus, kStatusMeasured);
        ASSERT_EQ(run.result.holdSweeps.size(), 3u);
        EXPECT_DOUBLE_EQ(run.result.holdMedian, c.mostHeldKeys * 120.0);
        EXPECT_NEAR(run.result.holdRatio, 3000.0 / (c.mostHeldKeys * 120.0), 1e-6);
        EXPECT_DOUBLE_EQ(run.result.voicesPerHeldKey, 120.0);
    }
}

TEST(HoldStage, NoPassingCountFailsWithTheLastRunsReason) {
    ScriptedExecutor executor;
    executor.answer = [&](const StageRequest& r) {
        StageResult result = executor.model(r);
        if (r.heldKeys > 0) {
            result.pass = false;
            result.reason = "DSP peak 1104 permille";
        }
        return result;
    };
    std::atomic<bool> cancel{false};
    const auto run = runWith(executor, runConfig({8}, true, false), cancel);
    const std::vector<std::int32_t> keys = heldKeysPlayed(executor);
    // The first sweep shrinks to one key; the later ones start and end there.
    const std::int32_t reference = static_cast<std::int32_t>(std::lround(9300.0 / 2.5 / 120.0));
    EXPECT_EQ(keys.front(), reference);
    EXPECT_EQ(keys[keys.size() - 3], 1);
    EXPECT_EQ(keys[keys.size() - 2], 1);
    EXPECT_EQ(keys.back(), 1);
    EXPECT_EQ(run.result.holdStatus, kStatusFailed);
    EXPECT_EQ(run.result.holdReason, "overload at 120 voices (DSP peak 1104 permille)");  // one key
    EXPECT_TRUE(run.result.holdSweeps.empty());
}

// Every search at the plan's buffer dropped out while the doubled buffer's measured (a machine that
// drops at idle): the held keys start from test 7's figure, where they said "skipped: no polyphony
// test measured a value to start from" beside test 7's 581 voices. Their ratio to a figure of
// their own buffer stays unknown.
TEST(HoldStage, StartsFromTheDoubledBuffersFigureWhereTheSearchesMeasuredNone) {
    ScriptedExecutor executor;
    executor.answer = [&](const StageRequest& r) {
        StageResult result = executor.model(r);
        if (r.mode == kModeAllRam && r.frames == 256) {
            result.pass = false;
            result.reason = "output_dropouts=3";
        }
        return result;
    };
    std::atomic<bool> cancel{false};
    const auto run = runWith(executor, runConfig({8}, true, false), cancel);
    EXPECT_EQ(findMeasuredStage(run.result.stages, kModeAllRam, 8, 256), nullptr);
    const StageRun* doubled = findMeasuredStage(run.result.stages, kModeAllRam, 8, 512);
    ASSERT_NE(doubled, nullptr);
    const std::vector<std::int32_t> keys = heldKeysPlayed(executor);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), std::clamp(static_cast<std::int32_t>(std::lround(doubled->value / 2.5 / 120.0)), 1, 183));
    EXPECT_EQ(run.result.holdStatus, kStatusMeasured) << run.result.holdReason;
    EXPECT_DOUBLE_EQ(run.result.holdRatio, 0.0);
    const auto rows = numberResults(run.result, false, 512, 8, 1, {8});
    EXPECT_EQ(rows[6].status, kStatusMeasured);
    EXPECT_EQ(rows[8].status, kStatusMeasured);
    EXPECT_TRUE(rows[8].value.has_value());
}

TEST(StreamingStage, TheDriveBoundsTheValueAndTheSecondsAreCapped) {
    // 200-s runs give 1,200 per-second figures; 70 % of 9,000 reads/s at two loads per voice feed
    // 3,150 voices, fewer than the RAM-resident value.
    ScriptedExecutor executor;
    std::atomic<bool> cancel{false};
    RunConfig config = runConfig({8}, true, true);
    config.plan.stageSeconds = 200.0;
    const auto run = runWith(executor, config, cancel);
    const EngineResult& r = run.result;
    EXPECT_EQ(r.streamStatus, kStatusMeasured);
    EXPECT_EQ(r.streamPerSecond.size(), 900u);
    EXPECT_DOUBLE_EQ(r.loadsPerVoice, 2.0);
    EXPECT_DOUBLE_EQ(r.diskBoundVoices, 3150.0);
    const StageRun& summary = r.stages.back();
    EXPECT_EQ(summary.mode, kModeStreaming);
    EXPECT_DOUBLE_EQ(summary.value, 3150.0);
    EXPECT_TRUE(summary.measured);
    // Six runs at 0.5, 0.75 and four times 0.9 of the reference speed, each on a fresh engine but the first.
    const auto requests = requestsOf(executor, kModeStreaming);
    ASSERT_EQ(requests.size(), 6u);
    const double reference = r.stages.front().speed;
    const double shares[] = {0.5, 0.75, 0.9, 0.9, 0.9, 0.9};
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(requests[i].speed, shares[i] * reference) << i;
    EXPECT_EQ(executor.count("loadMode streaming-snc2"), 6u);
    EXPECT_EQ(r.recWorkers, 8u);
    EXPECT_EQ(r.pinMode, "pin0");
}

// A drive too slow for any streaming run: no figure, and the reason of the last run instead of a
// value of 0 that reads as measured.
TEST(StreamingStage, NoPassingRunFailsTheTestWithItsReason) {
    ScriptedExecutor executor;
    executor.answer = [&](const StageRequest& r) {
        StageResult result = executor.model(r);
        if (r.mode == kModeStreaming) {
            result.pass = false;
            result.reason = "main_misses=40; release_misses=310";
        }
        return result;
    };
    std::atomic<bool> cancel{false};
    const auto run = runWith(executor, runConfig({8}, true, true), cancel);
    const EngineResult& r = run.result;
    EXPECT_EQ(r.streamStatus, kStatusFailed);
    const double lastVoices = std::round(requestsOf(executor, kModeStreaming).back().speed * 100.0);
    EXPECT_EQ(r.streamReason, "stream misses at " + std::to_string(static_cast<long long>(lastVoices)) +
                                  " voices (main_misses=40; release_misses=310)");
    EXPECT_EQ(r.stages.back().mode, kModeAllRam) << "no streaming summary without a passing run";
    EXPECT_EQ(r.streamWorkers, 8u);
    EXPECT_GT(r.diskBoundVoices, 0.0) << "the figures of the runs stay";
}

TEST(StreamingStage, WithoutEngineTestsItCalibratesAndReloadsBeforeEveryRun) {
    ScriptedExecutor executor;
    std::atomic<bool> cancel{false};
    const auto run = runWith(executor, runConfig({2, 3, 4}, false, true), cancel);
    EXPECT_EQ(run.result.streamWorkers, 4u);  // the most planned workers
    EXPECT_EQ(run.result.streamStatus, kStatusMeasured);
    EXPECT_EQ(executor.count("loadMode streaming-snc2"), 7u);  // the calibration's load and one per run
    // The calibration's runs are recorded, its stage is not.
    EXPECT_EQ(run.result.runs.size(), requestsOf(executor, kModeStreaming).size());
    ASSERT_EQ(run.result.stages.size(), 2u);
    EXPECT_EQ(run.result.stages[0].status, kStatusSkipped);  // the engine tests' skip marker
    EXPECT_EQ(run.result.holdReason, run.result.stages[0].reason);
    EXPECT_EQ(run.result.stages[1].mode, kModeStreaming);
    EXPECT_EQ(run.result.recValue, run.result.stages[1].value);
}

}  // namespace
