// The live records of 4,000 held pipes following a moving wind, one 20 ms tick per iteration:
// LivePipeVoicing::beginTick and a refresh of every pipe, as the wind tick runs them (the wind
// step itself is left out of the timing). The reservoir swings between two levels every half
// second, so pitch, level and brightness move on most ticks. Arg 0: the brightness on the tone
// low-pass (the form without shelf redesigns); arg 1: on the shelves, the pipes of a rank sharing
// their designed shelf (as a rank's voicing usually makes them); arg 2: on the shelves, every pipe
// with a shelf of its own (the worst case: no redesign is a copy). "cpu_core_percent" is the
// thread's CPU time per tick as a share of the 20 ms it serves.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <vector>

#include "player/engine/kernels/pipe_design.h"
#include "player/engine/living/wind_model.h"
#include "player/engine/living/wind_voicing.h"

using namespace sonnarius::engine::kernels;
using namespace sonnarius::engine::living;

namespace {

constexpr int kRanks = 66;
constexpr int kPipes = 4000;

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_WindShelves(benchmark::State& state) {
    const int form = static_cast<int>(state.range(0));
    WindModel wind(kRanks);
    wind.configure(0.3, 5, 3000);
    for (int c = 0; c < 8; ++c) wind.setChest(c, 5, 10);
    for (int r = 0; r < kRanks; ++r) {
        WindRankEntry e;
        e.rankId = r + 1;
        e.chest = r % 8;
        wind.setPipe(r, e);
    }
    wind.recomputeStaticDemand();
    PipeParamTables tables(kRanks);
    for (int r = 0; r < kRanks; ++r) {
        for (int k = 0; k < 61; ++k) {
            PipeVoicingInput v;
            const float own = form == 2 ? static_cast<float>(k) * 0.1f : 0.0f;
            v.toneGainDb = {2.0f + own, 2.0f + own, -1.0f + own};
            v.toneFreqHz = {2500.0f + 10.0f * static_cast<float>(r), 2500.0f + 10.0f * static_cast<float>(r), 4000.0f};
            const std::size_t i = static_cast<std::size_t>(r) * 61 + static_cast<std::size_t>(k);
            designPipeParams(tables.designed[i], v, 48000.0f);
            tables.live[i] = tables.designed[i];
        }
    }
    LivePipeVoicing voicing(tables, wind, {100, form == 0}, 48000.0f);
    std::vector<WindPipe> all, few;
    for (int i = 0; i < kPipes; ++i) all.push_back({i / 61, i % 61});
    few.assign(all.begin(), all.begin() + kPipes / 4);
    std::uint64_t tick = 0, rewritten = 0;
    double cpu = 0;
    for (auto _ : state) {
        wind.step((tick / 25) % 2 == 0 ? all : few, 0.02);
        ++tick;
        const double cpuBegin = threadCpuSeconds();
        const auto begin = std::chrono::steady_clock::now();
        voicing.beginTick();
        for (const WindPipe& p : all) rewritten += voicing.refresh(p.rank, p.keyIndex) ? 1 : 0;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        cpu += threadCpuSeconds() - cpuBegin;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["cpu_core_percent"] = 100.0 * cpu / n / 0.020;
    state.counters["rewritten_per_tick"] = static_cast<double>(rewritten) / n;
}
BENCHMARK(BM_WindShelves)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
