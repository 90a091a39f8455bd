// The sample render job per voice and frame: many held stereo voices at off-unison pitches through
// the sinc repitch (the player's default) and through two points, release tails on the batched
// kernel, and the held case over 1, 2, 4 and 8 render workers, sleeping between passes and spinning
// (wall time of a pass, with dynamic shares). Recordings are resident float frames, filters
// neutral, 256-frame blocks at 48 kHz unless a case says otherwise; every pass visits all voices in
// pool order, so their state and samples come from memory as in a busy organ. By default 61
// recordings serve all 1952 voices and stay in the caches; the "Distinct" cases give every voice a
// recording of its own (some 490 MB), as a real organ's ranks have, so each block's source frames
// come from memory. The "SixteenBit" cases play recordings of full-scale values on the 16-bit grid
// (a 16-bit file as the loader makes it resident). "voices per core" = 1e9 / (ns per voice frame ×
// 48000). The "FirstBlock" cases time a run's first block: voices started on pool memory never
// touched before, and on memory the player writes ahead of use.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/median_summary.h"
#include "player/engine/kernels/pipe_design.h"
#include "player/engine/kernels/repitch_tables.h"
#include "player/engine/render/render_coordinator.h"
#include "player/engine/render/sample_render_job.h"
#include "player/engine/render/slot_players.h"
#include "player/loading/sample_data.h"
#include "tests/player/engine/render/sample_voice_fixture.h"
#include "tests/support/loading/scoped_sample_loading.h"

using namespace sonnarius;
using namespace sonnarius::engine::kernels;
using namespace sonnarius::engine::voice;
using namespace sonnarius::engine::render;

namespace {

constexpr std::int32_t kRanks = 32;
constexpr std::int32_t kPipes = 61;
constexpr int kWarmupPasses = 18;  // 4608 frames: more than the longest output history a player keeps

// What a case's recordings are.
struct Material {
    double releaseSeconds = 0.5;
    // The sets carry the release analysis's phase data, as a loaded organ's do; the players then
    // keep no output history (the level match takes the analysis's gains).
    bool analysed = false;
    bool distinct = false;    // a recording per voice (rank and pipe), not one per pipe
    bool sixteenBit = false;  // full-scale values on the 16-bit grid
};

// Values rounded to the 16-bit grid, as a 16-bit file's frames become floats.
void toSixteenBit(loading::SampleData& layer) {
    layer.bits = 16;
    for (float& v : layer.frames) v = static_cast<float>(std::nearbyint(v * 32768.0) / 32768.0);
}

// One note per pipe, shared by every rank (many voices without many recordings), or one per rank
// and pipe.
class BenchPipes final : public PipeSampleLookup {
public:
    explicit BenchPipes(const Material& m) : distinct_(m.distinct) {
        const std::int32_t ranks = m.distinct ? kRanks : 1;
        const double level = m.sixteenBit ? 0.9 : 0.1;
        for (std::int32_t rank = 0; rank < ranks; ++rank) {
            for (std::int32_t pipe = 0; pipe < kPipes; ++pipe) {
                const double hz = engine::testing::wholePeriodHz(65.4 * std::pow(2.0, pipe / 12.0));
                const auto period = static_cast<std::uint32_t>(std::llround(48000.0 / hz));
                auto set = std::make_unique<loading::PipeSampleSet>();
                set->main = engine::testing::sineLayer(48000, 24000, hz, level);
                set->main.loops = {{4000, 4000 + (19000 / period) * period - 1}};
                const auto release = static_cast<std::uint64_t>(m.releaseSeconds * 48000);
                set->r0 = engine::testing::sineLayer(48000, release, hz, level, 1.0);
                if (m.sixteenBit) {
                    toSixteenBit(set->main);
                    toSixteenBit(set->r0);
                }
                set->r1 = set->r0;
                set->r2 = set->r0;
                set->match.analysed = m.analysed ? 1 : 0;
                auto& note = notes_[key(rank, pipe)];
                note.sets[0] = std::move(set);
                loading::mergeIdenticalPerspectiveSets(note);
            }
        }
    }
    PipeSamples find(std::int32_t rank, std::int32_t pipe) const override {
        const auto it = notes_.find(key(distinct_ ? rank : 0, pipe));
        return it == notes_.end() ? PipeSamples{} : PipeSamples{&it->second, 1, false};
    }

private:
    static std::int32_t key(std::int32_t rank, std::int32_t pipe) { return rank * kPipes + pipe; }
    bool distinct_;
    std::map<std::int32_t, loading::NoteSampleSets> notes_;
};

struct RenderRig {
    RenderRig(std::uint32_t voices, bool twoPoint, double pitch, std::uint32_t workers, const Material& material = {},
              KernelChoice kernels = KernelChoice::Detect, std::uint32_t spinUs = 0)
        : tables(kernels),
          pipes(material),
          params(kRanks),
          pool(48000, setup(), pipes),
          players(pool, tables, playerSetup(twoPoint, workers, &params)),
          job(players, {}, workers),
          coordinator({workers, spinUs, false, false}, job) {
        for (auto& record : params.live) {
            record = neutralPipeParams();
            record.values[pipe_index::kPitchRatio] = static_cast<float>(pitch);
        }
        for (std::uint32_t v = 0; v < voices; ++v)
            pool.startPipeVoice(static_cast<std::int32_t>(v / kPipes), static_cast<std::int32_t>(v % kPipes));
        // Past the attack, with every ring and history filled: the timed passes meet the steady
        // state, not the first touch of each player's memory.
        for (int i = 0; i < kWarmupPasses; ++i) coordinator.dispatch(256);
    }
    static VoicePoolSetup setup() {
        VoicePoolSetup s;
        s.slotCount = 4096;
        s.rankCount = kRanks;
        return s;
    }
    static SlotPlayersSetup playerSetup(bool twoPoint, std::uint32_t workers, const PipeParamTables* params) {
        SlotPlayersSetup s;
        s.settings.twoPoint = twoPoint;
        s.workers = workers;
        s.params = params;
        return s;
    }
    RepitchTables tables;
    BenchPipes pipes;
    PipeParamTables params;
    VoicePool pool;
    SlotPlayers players;
    SampleRenderJob job;
    RenderCoordinator coordinator;
};

// One iteration is a block of `block` frames as the player renders it: passes of at most 256.
void renderBlock(RenderRig& rig, std::uint64_t block) {
    for (std::uint64_t done = 0; done < block; done += 256)
        rig.coordinator.dispatch(std::min<std::uint64_t>(256, block - done));
}

void held(benchmark::State& state, bool twoPoint, const Material& material = {},
          KernelChoice kernels = KernelChoice::Detect, std::uint64_t block = 256) {
    const auto voices = static_cast<std::uint32_t>(state.range(0));
    RenderRig rig(voices, twoPoint, 1.0117, 1, material, kernels);
    for (auto _ : state) renderBlock(rig, block);
    bench::countFrames(state, static_cast<double>(voices) * static_cast<double>(block));
}
constexpr Material kAnalysed{0.5, true};
// Distinct recordings with short releases: the held voices never read them, and 1952 of them
// stay within a few hundred megabytes.
constexpr Material kDistinct{0.05, true, true};
constexpr Material kSixteenBit{0.5, true, false, true};
void BM_HeldSinc(benchmark::State& state) { held(state, false); }
void BM_HeldTwoPoint(benchmark::State& state) { held(state, true); }
// The loaded organ's case: release phase data present, no output history kept.
void BM_HeldSincAnalysed(benchmark::State& state) { held(state, false, kAnalysed); }
void BM_HeldTwoPointAnalysed(benchmark::State& state) { held(state, true, kAnalysed); }
// The same with the AVX2 kernels where the processor also has AVX-512 (the stepped sinc form's
// two wide members side by side).
void BM_HeldSincAvx2(benchmark::State& state) { held(state, false, {}, KernelChoice::Avx2); }
void BM_HeldSincAnalysedAvx2(benchmark::State& state) { held(state, false, kAnalysed, KernelChoice::Avx2); }
// Every voice reads its own recording: the organ's real case, beside the shared analysed case.
void BM_HeldSincDistinct(benchmark::State& state) { held(state, false, kDistinct); }
void BM_HeldTwoPointDistinct(benchmark::State& state) { held(state, true, kDistinct); }
void BM_HeldSincSixteenBit(benchmark::State& state) { held(state, false, kSixteenBit); }
void BM_HeldTwoPointSixteenBit(benchmark::State& state) { held(state, true, kSixteenBit); }
// The device's block of 64, 256 or 1024 frames (the analysed shared case).
void BM_HeldSincBlock(benchmark::State& state) {
    state.SetLabel("block " + std::to_string(state.range(1)));
    held(state, false, kAnalysed, KernelChoice::Detect, static_cast<std::uint64_t>(state.range(1)));
}

// Release tails past their crossfade: the tails are wound back now and then so that they never end.
void BM_ReleaseTailKernel(benchmark::State& state) {
    const auto voices = static_cast<std::uint32_t>(state.range(0));
    RenderRig rig(voices, false, 1.0117, 1, Material{3.0});
    std::vector<std::uint16_t> slots(rig.pool.activeSlots().begin(), rig.pool.activeSlots().end());
    for (std::uint32_t v = 0; v < voices; ++v)
        rig.pool.releasePipeVoice(static_cast<std::int32_t>(v / kPipes), static_cast<std::int32_t>(v % kPipes));
    for (int i = 0; i < 20; ++i) rig.coordinator.dispatch(256);
    std::uint64_t passes = 0;
    for (auto _ : state) {
        rig.coordinator.dispatch(256);
        if (++passes % 256 == 0) {
            state.PauseTiming();
            for (std::uint16_t s : slots)
                if (Voice* v = rig.players.player(s, 0)) v->releasePosition = 5000.0;
            state.ResumeTiming();
        }
    }
    bench::countFrames(state, static_cast<double>(voices) * 256);
    state.counters["kernel_share"] =
        static_cast<double>(rig.job.counters().kernelSlots.load()) /
        static_cast<double>(std::max<std::uint64_t>(1, rig.job.counters().kernelSlots.load() +
                                                           rig.job.counters().frameSlots.load() +
                                                           rig.job.counters().releaseBlockSlots.load()));
}

// Wall time of a pass over 1 .. 8 workers (ns per voice frame of wall time), with shared and with
// distinct recordings; and with the workers spinning 200 µs after their share before they sleep
// (workerspin=200), as back-to-back passes of a large device block let them.
void workers(benchmark::State& state, const Material& material, std::uint32_t spinUs = 0) {
    const auto workers = static_cast<std::uint32_t>(state.range(0));
    const std::uint32_t voices = 1952;
    RenderRig rig(voices, false, 1.0117, workers, material, KernelChoice::Detect, spinUs);
    for (auto _ : state) rig.coordinator.dispatch(256);
    bench::countFrames(state, static_cast<double>(voices) * 256);
}
void BM_HeldSincWorkers(benchmark::State& state) { workers(state, {}); }
void BM_HeldSincDistinctWorkers(benchmark::State& state) { workers(state, kDistinct); }
void BM_HeldSincWorkersSpin(benchmark::State& state) { workers(state, {}, 200); }

// A run's first block: 61 stereo voices started and rendered in one pass (start and pass timed
// together) on a pool whose memory nothing has touched yet, as the first notes of a player met it,
// and on one whose first 512 slots were written before (as the player prepares them before its
// output starts). "block_us" is the wall time of that block.
void firstBlock(benchmark::State& state, bool prepared) {
    double totalUs = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto rig = std::make_unique<RenderRig>(0, false, 1.0117, 2);
        if (prepared) rig->pool.prefault(0, 512, true);
        state.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        for (std::int32_t pipe = 0; pipe < kPipes; ++pipe) rig->pool.startPipeVoice(0, pipe);
        rig->coordinator.dispatch(256);
        totalUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
        state.PauseTiming();
        rig.reset();
        state.ResumeTiming();
    }
    state.counters["block_us"] = totalUs / static_cast<double>(state.iterations());
    bench::countFrames(state, static_cast<double>(kPipes) * 256);
}
void BM_FirstBlockFreshMemory(benchmark::State& state) { firstBlock(state, false); }
void BM_FirstBlockPreparedMemory(benchmark::State& state) { firstBlock(state, true); }

BENCHMARK(BM_HeldSinc)->Arg(1952)->UseRealTime();
BENCHMARK(BM_HeldTwoPoint)->Arg(1952)->UseRealTime();
BENCHMARK(BM_HeldSincAnalysed)->Arg(1952)->UseRealTime();
BENCHMARK(BM_HeldSincAvx2)->Arg(1952)->UseRealTime();
BENCHMARK(BM_HeldSincAnalysedAvx2)->Arg(1952)->UseRealTime();
BENCHMARK(BM_HeldTwoPointAnalysed)->Arg(1952)->UseRealTime();
BENCHMARK(BM_HeldSincDistinct)->Arg(1952)->UseRealTime();
BENCHMARK(BM_HeldTwoPointDistinct)->Arg(1952)->UseRealTime();
BENCHMARK(BM_HeldSincSixteenBit)->Arg(1952)->UseRealTime();
BENCHMARK(BM_HeldTwoPointSixteenBit)->Arg(1952)->UseRealTime();
BENCHMARK(BM_HeldSincBlock)->Args({1952, 64})->Args({1952, 256})->Args({1952, 1024})->UseRealTime();
BENCHMARK(BM_ReleaseTailKernel)->Arg(1952)->UseRealTime();
BENCHMARK(BM_HeldSincWorkers)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();
BENCHMARK(BM_HeldSincDistinctWorkers)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();
BENCHMARK(BM_HeldSincWorkersSpin)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();
BENCHMARK(BM_FirstBlockFreshMemory)->Iterations(20)->UseRealTime();
BENCHMARK(BM_FirstBlockPreparedMemory)->Iterations(20)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The sample path's owners, as the player's entry installs them (the render passes report
    // their page counters to the page cache).
    const sonnarius::fixtures::ScopedPlayerOwners owners;
    std::printf("voices per core = 1e9 / (ns per voice frame x 48000); load: see uptime beside the run\n");
    return bench::runWithSummary(argc, argv,
                                 {{"BM_HeldSinc/1952", "BM_HeldTwoPoint/1952"},
                                  {"BM_HeldSincAvx2/1952", "BM_HeldSinc/1952"},
                                  {"BM_HeldSincAnalysedAvx2/1952", "BM_HeldSincAnalysed/1952"},
                                  {"BM_HeldSinc/1952", "BM_HeldSincAnalysed/1952"},
                                  {"BM_HeldSinc/1952", "BM_ReleaseTailKernel/1952"},
                                  {"BM_HeldSincDistinct/1952", "BM_HeldSincAnalysed/1952"},
                                  {"BM_HeldTwoPointDistinct/1952", "BM_HeldTwoPointAnalysed/1952"},
                                  {"BM_HeldSincSixteenBit/1952", "BM_HeldSincAnalysed/1952"},
                                  {"BM_HeldSincBlock/1952/64", "BM_HeldSincBlock/1952/256"},
                                  {"BM_HeldSincBlock/1952/1024", "BM_HeldSincBlock/1952/256"},
                                  {"BM_HeldSincWorkers/1", "BM_HeldSincWorkers/2"},
                                  {"BM_HeldSincWorkers/1", "BM_HeldSincWorkers/4"},
                                  {"BM_HeldSincWorkers/1", "BM_HeldSincWorkers/8"},
                                  {"BM_HeldSincDistinctWorkers/1", "BM_HeldSincDistinctWorkers/4"},
                                  {"BM_HeldSincDistinctWorkers/1", "BM_HeldSincDistinctWorkers/8"},
                                  {"BM_HeldSincWorkers/1", "BM_HeldSincWorkersSpin/4"},
                                  {"BM_HeldSincWorkers/1", "BM_HeldSincWorkersSpin/8"},
                                  {"BM_FirstBlockFreshMemory", "BM_FirstBlockPreparedMemory"}},
                                 "0.2", "voice frame");
}
