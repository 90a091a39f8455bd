#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "player/measure/conductor.h"
#include "tests/player/measure/series_fixture.h"
#include "tests/support/common/temp_folder.h"

// A stand-alone series of one run on a virtual clock, whose callback records a test writes: the
// conductor judges them as it judges the telemetry of a playing run.
namespace sonnarius::measure::testing {

struct SilentKeys final : KeyEventSink {
    void setKey(std::int32_t, std::int32_t, bool) noexcept override {}
};

class JudgedRun {
public:
    explicit JudgedRun(std::uint32_t frames = 256) : frames_(frames) {
        testing::writeChordPiece(folder_ / "piece.mid");
        plan.midi = folder_ / "piece.mid";
        plan.out = folder_ / "out";
        plan.workers = {1};
        plan.buffers = {frames};
        plan.runs = 1;
        plan.run_seconds = 2.0;
        plan.settle_seconds = 0.0;
        plan.max_drain_seconds = 1.0;
    }

    // Makes the conductor and applies its configuration: the output has just (re)started.
    void applyConfiguration() {
        ConductorSetup setup;
        setup.plan = plan;
        setup.counterNames = seriesCounterNames();
        setup.counterSnapshot = [this] { return counters; };
        setup.clock = &clock;
        setup.say = [this](const std::string& text) { said.push_back(text); };
        conductor = makeSeriesConductor(std::move(setup));
        std::uint32_t workers = 0, buffer = 0;
        ASSERT_TRUE(conductor->takeConfiguration(workers, buffer));
        conductor->setBlockTiming(kTicksPerSecond, frames_, 48000);
        conductor->reportConfiguration(true, "test output");
    }

    void start() {
        applyConfiguration();
        testing::settleOutput(*conductor, clock, sequence);
        conductor->tick();  // the output has settled: the run starts
        ASSERT_EQ(conductor->phase(), SeriesPhase::play);
        startedNow();
    }

    // The run started at the clock's present time: `feed` counts its callbacks from there.
    void startedNow() { first_ = clock.monotonicNs(); }

    // One callback that entered at `entryNs`, taking `permille` of its block.
    void callbackAt(std::int64_t entryNs, double permille, std::uint32_t stereo = 10) {
        const double period = 1e9 * frames_ / 48000.0;
        CallbackSample r;
        r.entry_ticks = entryNs;
        r.elapsed_ticks = std::llround(permille / 1000.0 * period);
        r.sequence = ++sequence;
        r.stereo = r.pipes = stereo;
        conductor->judgeCallback(r);
    }

    // `count` callbacks in a row, each taking `permille` of its block.
    void feed(double permille, int count = 1, std::uint32_t stereo = 10) {
        const double period = 1e9 * frames_ / 48000.0;
        for (int i = 0; i < count; ++i)
            callbackAt(first_ + std::llround(static_cast<double>(index_++) * period), permille, stereo);
    }

    // The piece's events end, the tails die away (one silent callback unless told otherwise) and
    // the run is finished by the next tick after the shortest drain.
    void endEvents() {
        SilentKeys keys;
        for (int i = 0; i < 100 && conductor->phase() == SeriesPhase::play; ++i) {
            conductor->driveBlock(48000, 48000, keys);
            conductor->tick();
        }
    }
    const RunRecord& finish(bool silentCallback = true) {
        endEvents();
        if (silentCallback) feed(100.0, 1, 0);
        clock.advance(400'000'000);
        conductor->tick();
        return conductor->runs().back();
    }

    SeriesPlan plan;
    VirtualSeriesClock clock;
    std::vector<std::uint64_t> counters = std::vector<std::uint64_t>(kSeriesCounterCount, 0);
    std::unique_ptr<Conductor> conductor;
    std::vector<std::string> said;  // what the series said at once
    std::uint64_t sequence = 0;
    // The run's start on the virtual clock.
    std::int64_t first() const { return first_; }

private:
    fixtures::TempFolder folder_;
    std::uint32_t frames_;
    std::int64_t first_ = 0;
    std::uint64_t index_ = 0;
};

}  // namespace sonnarius::measure::testing
