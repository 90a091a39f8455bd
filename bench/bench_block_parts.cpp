// What the engine assembly adds to every block, against the time one render worker has for a
// 256-frame block at 48 kHz (5.33 ms), with 4,000 active slots (half of them release tails):
// - the voicing drain of a block in play (an empty ring: nothing was edited),
// - the voicing drain of the block after a tuning or voicing change (4,096 designed records, the
//   most one block takes, a quarter of them for pipes that sound),
// - the designed record a note-on copies into the live table and the pulls it clears, for a block
//   in which 64 notes start (a dense chord of a full organ),
// - the dampers' pass over the active slots (every rank damped, the tails released).
// Each reports "cpu_core_percent" and "wall_core_percent": its time as a share of the block. The
// goal: each under 1 % of a worker.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <memory>
#include <vector>

#include "player/engine/block/voicing_drain.h"
#include "player/engine/living/pipe_note_records.h"
#include "player/engine/living/rank_dampers.h"
#include "player/engine/living/wind_model.h"

using namespace sonnarius::engine::kernels;
using namespace sonnarius::engine::voice;
using namespace sonnarius::engine::living;
using namespace sonnarius::engine::block;

namespace {

constexpr double kBlockSeconds = 256.0 / 48000.0;
constexpr int kActive = 4000;
constexpr std::int32_t kRanks = 128;

class OnePerspective final : public PipeSampleLookup {
public:
    PipeSamples find(std::int32_t, std::int32_t) const override { return {this, 1, false}; }
};

struct NoRefresh final : PipeRecordRefresh {
    void refreshPipeRecord(std::uint16_t slot, std::int32_t frames) noexcept override { last = slot + frames; }
    std::int64_t last = 0;
};

struct Flags final : SlotPlayerHooks {
    void startPlayersNow(std::uint16_t) override {}
    void releaseNow(std::uint16_t) override {}
    void flagRestrike(std::uint16_t slot) override { flagged += slot; }
    std::uint64_t flagged = 0;
};

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Times `work` alone (the preparation between calls is left out) as a share of one block.
template <typename Prepare, typename Work>
void perBlock(benchmark::State& state, Prepare prepare, Work work) {
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        prepare();
        const double cpuBegin = threadCpuSeconds();
        const auto begin = std::chrono::steady_clock::now();
        work();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        cpu += threadCpuSeconds() - cpuBegin;
        state.SetIterationTime(seconds);
        wall += seconds;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["cpu_core_percent"] = 100.0 * cpu / n / kBlockSeconds;
    state.counters["wall_core_percent"] = 100.0 * wall / n / kBlockSeconds;
}

// 4,000 active slots over 128 ranks, every other one a released tail.
struct Rig {
    OnePerspective samples;
    std::unique_ptr<VoicePool> pool;
    PipeParamTables tables{kRanks};
    std::unique_ptr<sonnarius::settings::VoicingUpdateRing> ring = std::make_unique<sonnarius::settings::VoicingUpdateRing>();
    Rig() {
        VoicePoolSetup setup;
        setup.slotCount = 8192;
        setup.rankCount = kRanks;
        pool = std::make_unique<VoicePool>(48000, setup, samples);
        for (int i = 0; i < kActive; ++i) {
            pool->startPipeVoice(i / 61, i % 61);
            if (i % 2 == 1) pool->releasePipeVoice(i / 61, i % 61);
        }
        for (const std::uint16_t s : pool->activeSlots()) pool->slot(s).pendingStart = 0;
    }
};

void voicingDrainInPlay(benchmark::State& state) {
    Rig rig;
    VoicingDrain drain(*rig.ring, rig.tables, *rig.pool);
    NoRefresh refresh;
    drain.setRefresh(&refresh);
    perBlock(state, [] {}, [&] { benchmark::DoNotOptimize(drain.drain()); });
}
BENCHMARK(voicingDrainInPlay)->UseManualTime()->Unit(benchmark::kMicrosecond);

void voicingDrainAfterATuningChange(benchmark::State& state) {
    Rig rig;
    VoicingDrain drain(*rig.ring, rig.tables, *rig.pool);
    NoRefresh refresh;
    drain.setRefresh(&refresh);
    sonnarius::settings::PipeParams record;
    record.values.fill(1.0f);
    std::uint32_t next = 0;
    perBlock(
        state,
        [&] {
            for (std::uint32_t i = 0; i < kVoicingUpdatesPerBlock; ++i, ++next)
                rig.ring->push((next / 61) % kRanks, next % 61, record);
        },
        [&] { benchmark::DoNotOptimize(drain.drain()); });
}
BENCHMARK(voicingDrainAfterATuningChange)->UseManualTime()->Unit(benchmark::kMicrosecond);

void designedRecordsOf64NoteOns(benchmark::State& state) {
    PipeParamTables tables(kRanks);
    PipeVoicingTable pulls;
    for (std::int32_t r = 0; r < kRanks; ++r) pulls.set(r, 0, PipeCouplingEntry{});
    LivePipeNoteRecords records(tables);
    records.setDrawing(&pulls, nullptr);
    std::int32_t next = 0;
    perBlock(state, [] {}, [&] {
        for (int i = 0; i < 64; ++i, ++next) records.pipeStarted((next / 61) % kRanks, next % 61);
    });
}
BENCHMARK(designedRecordsOf64NoteOns)->UseManualTime()->Unit(benchmark::kMicrosecond);

void dampersPassOver4000Slots(benchmark::State& state) {
    Rig rig;
    std::vector<DamperBinding> bindings;
    for (std::int32_t r = 0; r < kRanks; ++r) bindings.push_back({r, ""});
    RankDampers dampers(kRanks, bindings);
    dampers.bind(nullptr);
    Flags flags;
    perBlock(state, [] {}, [&] { dampers.beforePass(*rig.pool, flags); });
    benchmark::DoNotOptimize(flags.flagged);
}
BENCHMARK(dampersPassOver4000Slots)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
