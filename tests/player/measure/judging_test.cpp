// The judging of a run on synthetic telemetry: a conductor on a virtual clock is given callback
// records of chosen loads, and the finished run's pass and reason are read back.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "player/measure/conductor.h"
#include "tests/player/measure/judged_run.h"

namespace sonnarius::measure {
namespace {

using testing::JudgedRun;
using testing::SilentKeys;

constexpr std::size_t kMainMisses = 3;
constexpr std::size_t kStreamLoads = 5;
constexpr std::size_t kOutputDropouts = 11;

const char* kSerial = "causes: worker-start-delay 0, straggler 0, serial/coordinator ";

struct JudgingCase {
    const char* name;
    std::uint32_t frames;
    std::function<void(SeriesPlan&)> plan;
    std::function<void(JudgedRun&)> play;  // after the start, before the finish
    bool pass;
    std::string reason;
    bool silentCallback = true;
};

TEST(RunJudging, AppliesEveryRuleToSyntheticTelemetry) {
    const auto noShare = [](SeriesPlan& p) { p.over_rate_percent = -1.0; };
    const auto noLimits = [](SeriesPlan& p) {
        p.over_rate_percent = -1.0;
        p.over_per_second_limit = -1.0;
    };
    const JudgingCase cases[] = {
        {"clean run", 256, {}, [](JudgedRun& r) { r.feed(400.0, 50); }, true, ""},
        {"sequence jump from 10 to 12",
         256,
         {},
         [](JudgedRun& r) {
             r.feed(400.0, 10);
             ++r.sequence;
             r.feed(400.0);
         },
         false,
         "telemetry sequence gap; telemetry sequence gaps"},
        {"12 over budget within a second pass", 256, noShare, [](JudgedRun& r) { r.feed(1200.0, 12); }, true, ""},
        {"the 13th over budget within a second fails", 256, noShare, [](JudgedRun& r) { r.feed(1200.0, 13); }, false,
         std::string("more than 12 over-budget callbacks within one second at 0.064000 s; ") + kSerial +
             "13, all workers slow 0, other 0"},
        {"a limit of 12.9 is 12", 256,
         [](SeriesPlan& p) {
             p.over_rate_percent = -1.0;
             p.over_per_second_limit = 12.9;
         },
         [](JudgedRun& r) { r.feed(1200.0, 13); }, false,
         std::string("more than 12 over-budget callbacks within one second at 0.064000 s; ") + kSerial +
             "13, all workers slow 0, other 0"},
        {"negative limits never fail on load", 256, noLimits,
         [](JudgedRun& r) {
             r.feed(1200.0, 13);
             r.feed(600.0, 5);
         },
         true, ""},
        // floor(0.02 × 2 s × 187.5) = 7: the share trips on the 8th, before any per-second limit.
        {"the share limit trips first",
         256,
         {},
         [](JudgedRun& r) { r.feed(1200.0, 8); },
         false,
         std::string("over-budget callbacks 8 exceed the allowed 7 (2.000000 % of the run) at 0.037333 s; ") + kSerial +
             "8, all workers slow 0, other 0"},
        // 19 callbacks of 256 frames fill a 100 ms window (101.3 ms).
        {"a window mean above the budget fails", 256, noLimits, [](JudgedRun& r) { r.feed(1100.0, 19); }, false,
         "DSP window mean 1100 permille at 0.096000 s, stereo 10"},
        {"a window mean within the budget passes", 256, noLimits,
         [](JudgedRun& r) {
             r.feed(1100.0, 10);
             r.feed(800.0, 9);
         },
         true, ""},
        {"without windows one callback over budget fails", 256, [](SeriesPlan& p) { p.dsp_window_ms = 0.0; },
         [](JudgedRun& r) { r.feed(1001.0); }, false,
         "DSP peak 1001 permille at 0.000000 s, stereo 10; DSP peak 1001 permille"},
        // 240 frames make a block of exactly 5,000,000 ns.
        {"exactly the budget is not over it", 240, [](SeriesPlan& p) { p.dsp_window_ms = 0.0; },
         [](JudgedRun& r) { r.feed(1000.0); }, true, ""},
        {"a thousandth over the budget is", 240, [](SeriesPlan& p) { p.dsp_window_ms = 0.0; },
         [](JudgedRun& r) { r.feed(1000.001); }, false,
         "DSP peak 1000 permille at 0.000000 s, stereo 10; DSP peak 1000 permille"},
        {"a failing counter changing in play",
         256,
         {},
         [](JudgedRun& r) {
             r.feed(400.0, 5);
             r.counters[kMainMisses] += 3;
             r.conductor->tick();
         },
         false,
         "main_misses=3 at 0.000000 s, stereo 10; main_misses=3"},
        {"an information counter changing",
         256,
         {},
         [](JudgedRun& r) {
             r.feed(400.0, 5);
             r.counters[kStreamLoads] += 40;
             r.conductor->tick();
         },
         true,
         ""},
        {"events not finished in time",
         256,
         {},
         [](JudgedRun& r) {
             r.feed(400.0, 5);
             r.clock.advance(13'100'000'000);  // 2 s × 1.5 + 10 s
             r.conductor->tick();
         },
         false,
         "timeout: events did not finish"},
        {"tails that never end pass with the drain timeout",
         256,
         {},
         [](JudgedRun& r) {
             r.feed(400.0, 5);
             r.endEvents();
             r.clock.advance(1'000'000'000);
             r.conductor->tick();
         },
         true,
         "drain timeout (tails did not finish)"},
        {"no_abort keeps load failures out", 256, [](SeriesPlan& p) { p.no_abort = true; },
         [](JudgedRun& r) {
             r.feed(1200.0, 30);
             ++r.sequence;
             r.feed(400.0);
         },
         false, "telemetry sequence gaps"},
        {"no_abort still adds the single-callback peak", 256,
         [](SeriesPlan& p) {
             p.no_abort = true;
             p.dsp_window_ms = 0.0;
         },
         [](JudgedRun& r) { r.feed(1500.0, 30); }, false, "DSP peak 1500 permille"},
        {"telemetry dropped in the ring",
         256,
         {},
         [](JudgedRun& r) {
             r.feed(400.0, 5);
             r.conductor->setTelemetryDropped(3);
         },
         false,
         "telemetry dropped"},
        {"no callback judged", 256, {}, [](JudgedRun&) {}, false, "no callbacks recorded", false},
    };
    for (const JudgingCase& c : cases) {
        SCOPED_TRACE(c.name);
        JudgedRun run(c.frames);
        if (c.plan) c.plan(run.plan);
        run.start();
        c.play(run);
        const RunRecord record =
            run.conductor->runs().empty() ? run.finish(c.silentCallback) : run.conductor->runs().back();
        EXPECT_EQ(record.pass, c.pass);
        EXPECT_EQ(record.reason, c.reason);
    }
}

// A run is judged on its own callbacks: a record that entered before the start (a settle's, or
// one queued while a file-cache flush held the worker, judged late) is not counted, however slow.
TEST(RunJudging, CountsOnlyCallbacksThatEnteredAfterTheStart) {
    struct Case {
        const char* name;
        std::int64_t entryFromStartNs;
        bool pass;
        std::uint64_t callbacks;
    };
    const Case cases[] = {
        {"a spike 2 ms before the start", -2'000'000, true, 21},
        {"a spike 1 ns before the start", -1, true, 21},
        {"a spike at the start", 0, false, 22},
        {"a spike 3 ms after the start", 3'000'000, false, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JudgedRun run;
        run.plan.dsp_window_ms = 0.0;
        run.start();
        run.callbackAt(run.first() + c.entryFromStartNs, 5000.0);
        run.feed(400.0, 20);
        const RunRecord& r = run.finish();
        EXPECT_EQ(r.pass, c.pass) << r.reason;
        EXPECT_EQ(r.callbacks, c.callbacks);
        if (!c.pass) {
            EXPECT_EQ(r.reason.rfind("DSP peak 5000 permille at ", 0), 0u) << r.reason;
        }
    }
}

// The output's restart when a configuration is applied: its dropouts, also those the server
// reports some callbacks later, come before the first run starts and never fail it.
TEST(RunJudging, FirstRunWaitsUntilTheRestartedOutputIsQuiet) {
    JudgedRun run;
    run.applyConfiguration();
    run.conductor->tick();
    const auto callbacks = [&run](int count) {
        for (int i = 0; i < count; ++i) {
            run.clock.advance(100'000'000);
            run.callbackAt(run.clock.monotonicNs(), 100.0, 0);
            run.conductor->tick();
        }
    };
    callbacks(3);
    run.counters[kOutputDropouts] += 2;  // the restart's dropouts, reported late
    callbacks(9);
    EXPECT_EQ(run.conductor->phase(), SeriesPhase::settle) << "a second of quiet has not passed yet";
    callbacks(2);
    ASSERT_EQ(run.conductor->phase(), SeriesPhase::play);
    run.startedNow();
    run.feed(400.0, 20);
    const RunRecord& r = run.finish();
    EXPECT_TRUE(r.pass) << r.reason;
    EXPECT_EQ(r.counter_deltas[kOutputDropouts], 0u);
}

// An output that keeps dropping periods after its restart still gets its run, ten seconds on,
// and the run's own judging says what the output does.
TEST(RunJudging, RestartThatNeverSettlesStartsItsRunAfterTenSeconds) {
    JudgedRun run;
    run.applyConfiguration();
    int ticks = 0;
    for (; ticks < 200 && run.conductor->phase() != SeriesPhase::play; ++ticks) {
        run.clock.advance(100'000'000);
        run.callbackAt(run.clock.monotonicNs(), 100.0, 0);
        ++run.counters[kOutputDropouts];
        run.conductor->tick();
    }
    EXPECT_EQ(ticks, 100);
    ASSERT_EQ(run.conductor->phase(), SeriesPhase::play);
    run.startedNow();
    ++run.counters[kOutputDropouts];
    run.feed(400.0, 5);
    run.conductor->tick();
    const RunRecord& r = run.finish();
    EXPECT_FALSE(r.pass);
    EXPECT_EQ(r.reason.rfind("output_dropouts=1 at ", 0), 0u) << r.reason;
}

// The first failure stops the run's events at the driver's next block; later failures are not
// reported.
TEST(RunJudging, FirstFailureEndsTheEventsAndStays) {
    JudgedRun run;
    run.start();
    SilentKeys keys;
    run.conductor->driveBlock(256, 48000, keys);
    run.feed(400.0, 3);
    run.sequence += 5;
    run.feed(400.0);
    run.counters[kMainMisses] = 1;
    run.conductor->tick();
    run.conductor->driveBlock(256, 48000, keys);
    run.conductor->tick();
    EXPECT_EQ(run.conductor->phase(), SeriesPhase::drain);
    const RunRecord& record = run.finish();
    EXPECT_EQ(record.reason, "telemetry sequence gap; main_misses=1; telemetry sequence gaps");
    EXPECT_EQ(record.telemetry_gaps, 1u);
}

TEST(RunJudging, RecordsCountsMaximaAndCauses) {
    JudgedRun run;
    run.plan.over_rate_percent = -1.0;
    run.start();
    CallbackSample slow;
    const auto period = static_cast<std::int64_t>(1e9 * 256 / 48000.0);
    // Block budget B = 5333 µs. Each record is over budget and hits one rule first.
    struct Cause {
        std::uint64_t delayNs, maxNs, minNs, dispatchNs;
        std::uint32_t slowest;
    };
    const Cause causes[] = {
        {2'000'000, 0, 0, 0, 0},                  // start delay above B/4
        {0, 4'000'000, 500'000, 6'000'000, 5},    // straggler: spread above B/2, slowest above 0.6 B
        {0, 4'000'000, 500'000, 6'000'000, 5},    // the same worker again
        {0, 1'000'000, 900'000, 1'000'000, 0},    // serial: own time mostly outside the dispatch
        {0, 4'500'000, 4'400'000, 6'000'000, 0},  // all workers slow
        {0, 1'000'000, 900'000, 6'000'000, 0},    // none of these
    };
    std::int64_t entry = run.clock.monotonicNs();
    for (const Cause& c : causes) {
        slow.entry_ticks = entry;
        slow.elapsed_ticks = period * 12 / 10;
        slow.sequence = ++run.sequence;
        slow.worker_start_delay_ns = c.delayNs;
        slow.worker_run_max_ns = c.maxNs;
        slow.worker_run_min_ns = c.minNs;
        slow.dispatch_ns = c.dispatchNs;
        slow.slowest_worker = c.slowest;
        slow.stereo = 40;
        slow.pipes = 70;
        run.conductor->judgeCallback(slow);
        entry += period;
    }
    const RunRecord& r = run.finish();
    EXPECT_TRUE(r.pass) << r.reason;
    EXPECT_EQ(r.callbacks, 7u);
    EXPECT_EQ(r.over_budget, 6u);
    EXPECT_EQ(r.max_stereo, 40u);
    EXPECT_EQ(r.max_pipes, 70u);
    EXPECT_NEAR(r.peak_permille, 1200.0, 0.5);
    EXPECT_EQ(r.cause_worker_start_delay, 1u);
    EXPECT_EQ(r.cause_straggler, 2u);
    EXPECT_EQ(r.top_straggler_worker, 5u);
    EXPECT_EQ(r.cause_serial, 1u);
    EXPECT_EQ(r.cause_all_workers_slow, 1u);
    EXPECT_EQ(r.cause_other, 1u);
}

// A run whose keys were pressed and never sounded (a manual the organ lacks, no stop drawn)
// measured an idle engine: it fails with that reason, however light its load.
TEST(RunJudging, ARunInWhichNoKeySoundedFails) {
    for (const std::uint32_t stereo : {0u, 10u}) {
        JudgedRun run;
        run.start();
        run.feed(300.0, 40, stereo);
        const RunRecord& r = run.finish();
        if (stereo == 0) {
            EXPECT_FALSE(r.pass);
            EXPECT_EQ(r.reason.rfind("no key sounded (", 0), 0u) << r.reason;
            EXPECT_EQ(r.reason.find(" key presses)"), r.reason.size() - 13) << r.reason;
        } else {
            EXPECT_TRUE(r.pass) << r.reason;
        }
    }
}

// The banner reads the status four times a second: its voices are those of the latest callback,
// not of the last phase change.
TEST(SeriesStatus, CarriesTheVoicesOfTheLatestCallback) {
    JudgedRun run;
    run.start();
    EXPECT_EQ(run.conductor->status().stereo, 0u);
    run.feed(500.0, 3, 50);
    EXPECT_EQ(run.conductor->status().stereo, 50u);
    run.feed(500.0, 1, 7);
    EXPECT_EQ(run.conductor->status().stereo, 7u);
    EXPECT_EQ(run.conductor->status().phase, "play");
}

}  // namespace
}  // namespace sonnarius::measure
