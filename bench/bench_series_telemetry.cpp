// What measuring costs the load-test host, per audio callback of 256 frames at 48 kHz (187.5 a
// second): on the output thread the measured block source (entry clock, the output hash over the
// block's 512 words, the record built and queued) against the engine's block played bare, and on
// the audio worker the judging of one queued record. The engine here is a trivial block source,
// so the difference of the first pair is the telemetry's own cost (with the record taken out of
// the ring again, as the worker does).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "player/measure/series_host.h"
#include "tests/player/measure/series_fixture.h"
#include "tests/support/common/temp_folder.h"

namespace {

using namespace sonnarius;
using namespace sonnarius::measure;

constexpr std::uint64_t kFrames = 256;

struct ToneSource final : audio::BlockSource {
    float phase = 0.0f;
    void render(std::uint64_t frames, float* const* outs) override {
        for (std::uint64_t i = 0; i < frames; ++i) {
            phase += 0.001f;
            outs[0][i] = outs[1][i] = phase;
        }
    }
};

// A host in launcher mode playing a long requested run, so that every callback is hashed and
// judged as in a measured run.
struct HostRig {
    HostRig() {
        measure::testing::writeChordPiece(folder / "piece.mid");
        SeriesHostSetup setup;
        setup.plan.midi = folder / "piece.mid";
        setup.plan.out = folder / "out";
        setup.plan.control = true;
        setup.plan.trace_callbacks = false;
        setup.plan.settle_seconds = 0.0;
        setup.plan.over_per_second_limit = -1.0;
        setup.plan.over_rate_percent = -1.0;
        setup.sampleRate = 48000;
        setup.filler = [](CallbackSample& r) {
            r.stereo = 400;
            r.pipes = 600;
        };
        host = std::make_unique<SeriesHost>(std::move(setup));
        std::uint32_t w = 0, b = 0;
        host->conductor().takeConfiguration(w, b);
        host->conductor().setBlockTiming(kTicksPerSecond, kFrames, 48000);
        host->conductor().reportConfiguration(true, "bench");
        writeFileAtomic(folder / "out" / "request.txt", "seq=1\nspeed=100\nseconds=100000\n");
        host->conductor().tick();
        host->conductor().tick();
        source = &host->measure(tone);
    }
    fixtures::TempFolder folder;
    ToneSource tone;
    std::unique_ptr<SeriesHost> host;
    audio::BlockSource* source = nullptr;
};

void block(benchmark::State& state, bool measured) {
    HostRig rig;
    std::vector<float> left(kFrames), right(kFrames);
    float* outs[2] = {left.data(), right.data()};
    audio::BlockSource& source = measured ? *rig.source : static_cast<audio::BlockSource&>(rig.tone);
    CallbackSample record;
    for (auto _ : state) {
        source.render(kFrames, outs);
        // The worker's taking of the record keeps the ring from filling (both forms pay the look).
        benchmark::DoNotOptimize(rig.host->telemetry().take(record));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
void bareBlock(benchmark::State& state) { block(state, false); }
void measuredBlock(benchmark::State& state) { block(state, true); }
BENCHMARK(bareBlock)->Unit(benchmark::kNanosecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(measuredBlock)->Unit(benchmark::kNanosecond)->Repetitions(5)->ReportAggregatesOnly();

// The audio worker's judging of one record of a playing run (within budget, windows closing).
void judgeRecord(benchmark::State& state) {
    HostRig rig;
    CallbackSample r;
    r.elapsed_ticks = 2'000'000;
    r.stereo = r.pipes = 300;
    for (auto _ : state) {
        ++r.sequence;
        r.entry_ticks += 5'333'333;
        rig.host->conductor().judgeCallback(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(judgeRecord)->Unit(benchmark::kNanosecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace
BENCHMARK_MAIN();
