// The costs of the living organ's per-block and per-20-ms work against their time budgets: the
// staged polyphony manager's tick and note-on admission with 4,000 active slots (half of them
// release tails over many bands, so that every stage has candidates), the wind model's step with
// 4,000 sounding pipes, the whole 20 ms wind tick of 4,000 held pipes (wind step, pitch drawing
// and the live records with their players' retargeting), and the noise mix of a 256-frame block with all 512 noise
// slots busy, and the noise mix's addition into a 256-frame block of output with its limit to full scale
// (the output inside full scale, and at full scale everywhere as a mix past it leaves it). Each reports "core_percent": its time as a share of the audio time it serves at 48 kHz (a tick every 20
// ms; a note-on counted against one 256-frame block). The tick restores the tails it faded outside the timing, so every
// iteration sees the same crowded pool.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "player/engine/living/living_organ.h"
#include "player/engine/living/noise_engine.h"
#include "player/engine/living/wind_model.h"
#include "player/engine/living/wind_voicing.h"
#include "player/engine/polyphony/poly_manager.h"
#include "player/engine/voice/voice.h"
#include "player/organ/noise_config.h"
#include "tests/support/common/pcm24_wav.h"
#include "tests/support/common/temp_folder.h"

using namespace sonnarius::engine::kernels;
using namespace sonnarius::engine::voice;
using namespace sonnarius::engine::polyphony;
using namespace sonnarius::engine::living;

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr int kActive = 4000;

class AllSamples final : public PipeSampleLookup {
public:
    explicit AllSamples(bool mixed) : mixed_(mixed) {}
    PipeSamples find(std::int32_t rank, std::int32_t) const override {
        return {this, static_cast<std::uint8_t>(mixed_ ? 1 + rank % 3 : 1), false};
    }

private:
    bool mixed_;
};

using Clock = std::chrono::steady_clock;

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Times `work` alone (the set-up between calls is left out) and reports its share of `budget`:
// by the thread's CPU time ("cpu_core_percent", what the work costs a core) and by wall time
// ("wall_core_percent", which on a loaded machine also holds the time the thread waited for one).
template <typename Work, typename Reset>
void timed(benchmark::State& state, double budgetSeconds, Work work, Reset reset) {
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        const double cpuBegin = threadCpuSeconds();
        const auto begin = Clock::now();
        work();
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        cpu += threadCpuSeconds() - cpuBegin;
        state.SetIterationTime(seconds);
        wall += seconds;
        reset();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["cpu_core_percent"] = 100.0 * cpu / n / budgetSeconds;
    state.counters["wall_core_percent"] = 100.0 * wall / n / budgetSeconds;
}

struct PolyRig {
    AllSamples samples;
    FundamentalBandSource bands;
    PolyphonySettings settings;
    PolyDecisionRing ring;
    std::unique_ptr<VoicePool> pool;
    std::unique_ptr<PolyManager> manager;
    std::vector<std::uint16_t> tails;

    PolyRig(std::uint32_t limit, bool mixedPerspectives) : samples(mixedPerspectives) {
        VoicePoolSetup setup;
        setup.slotCount = 8192;
        setup.rankCount = 128;
        pool = std::make_unique<VoicePool>(kRate, setup, samples);
        manager = std::make_unique<PolyManager>(settings, *pool, bands, ring);
        settings.enabled.store(1);
        settings.limit.store(limit);
        pool->setAdmission(manager.get());
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> level(1e-5, 0.5);
        for (int i = 0; i < kActive; ++i) {
            const std::int32_t rank = i / 61, pipe = i % 61;
            pool->startPipeVoice(rank, pipe);
            const std::int32_t s = pool->mappedSlot(rank, pipe);
            if (s < 0) continue;
            VoiceSlot& slot = pool->slot(static_cast<std::uint16_t>(s));
            slot.startPlayers();
            slot.level = level(rng);
            if (i % 2 == 1) {
                pool->releasePipeVoice(rank, pipe);
                slot.release();
                for (auto& p : slot.players) {
                    if (p.present) p.state = PlayerState::Release;
                }
                tails.push_back(static_cast<std::uint16_t>(s));
            }
        }
    }
    // What the render workers leave in the pass before a due tick: the class table and summaries.
    void fillGathering() {
        PolyGathering& g = manager->gathering();
        g.clear(pool->activeCount());
        const auto active = pool->activeSlots();
        for (std::size_t i = 0; i < active.size(); ++i) {
            VoiceSlot& slot = pool->slot(active[i]);
            PolySlotClass& e = g.classes[i];
            BandLevels levels;
            const bool profiled = computeVoiceBandProfile(bands.bandInput(slot), slot.dominantBand, levels);
            g.workers[i % 8].add(active[i], levels);
            if (profiled) ++g.workers[i % 8].profiled;
            e.stereoVoices = static_cast<std::uint8_t>(slot.playerCount());
            e.cls = slot.isFadeableTail() ? 2 : 1;
            e.tail = {active[i], static_cast<float>(slot.level), slot.dominantBand, 0};
            e.bands = levels;
        }
    }
    // Takes the slots of the measured notes back out of the pool.
    void removeNotes(std::int32_t rank) {
        for (const std::uint16_t s : pool->activeSlots()) {
            VoiceSlot& slot = pool->slot(s);
            if (slot.rank != rank) continue;
            if (slot.pendingStart != 0) slot.startPlayers();  // the pool counts built players out
            for (auto& p : slot.players) p.state = PlayerState::Idle;
        }
        pool->reapVoiceSlots();
    }
    void unfade() {
        for (const std::uint16_t s : tails) {
            VoiceSlot& slot = pool->slot(s);
            slot.fading = 0;
            slot.fadeStage = kClassicFadeStage;
        }
    }
};

void BM_PolyTick(benchmark::State& state) {
    PolyRig rig(static_cast<std::uint32_t>(state.range(0)), true);
    const bool workers = state.range(1) != 0;
    rig.unfade();
    if (workers) rig.fillGathering();
    std::uint64_t now = 10000;
    timed(
        state, 0.020,
        [&] {
            now += 20;
            rig.manager->tick(kRate / 50, {now, 500, {}, workers});
        },
        [&] { rig.unfade(); });
    state.counters["candidates"] = rig.settings.candidates.load();
    state.counters["maskable"] = rig.settings.maskable.load();
}
// A limit far above the load (pressure 0: silence and masking count only) and one at it; the
// band levels computed on the output thread (0) or gathered by the render workers (1).
BENCHMARK(BM_PolyTick)
    ->Args({12000, 0})
    ->Args({3600, 0})
    ->Args({3600, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// A note-on at the limit of 4,000 one-perspective slots: into the reserve at low load, or by an
// emergency fade at high load.
void BM_PolyNoteOn(benchmark::State& state) {
    PolyRig rig(kActive, false);
    const bool emergency = state.range(0) != 0;
    rig.manager->tick(kRate / 50, {20, emergency ? 900u : 100u, {}, false});
    std::int32_t pipe = 0;
    timed(
        state, 256.0 / kRate,
        [&] {
            rig.pool->startPipeVoice(127, pipe);
            rig.pool->releasePipeVoice(127, pipe);
        },
        [&] {
            pipe = (pipe + 1) % 61;
            rig.removeNotes(127);
            rig.unfade();
        });
    state.counters["over"] = static_cast<double>(rig.settings.overLimitAdmissions.load());
    state.counters["emergency"] = static_cast<double>(rig.settings.emergencyRuns.load());
}
BENCHMARK(BM_PolyNoteOn)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_WindStep(benchmark::State& state) {
    WindModel model(128);
    for (int c = 0; c < 8; ++c) model.setChest(c, 5, 10);
    for (int r = 0; r < 128; ++r) {
        WindRankEntry e;
        e.rankId = r + 1;
        e.chest = r % 8;
        model.setPipe(r, e);
    }
    model.recomputeStaticDemand();
    std::vector<WindPipe> sounding;
    for (int i = 0; i < kActive; ++i) sounding.push_back({i / 61, i % 61});
    timed(
        state, 0.020, [&] { model.step(sounding, 0.02); }, [] {});
    benchmark::DoNotOptimize(model.pressure());
}
BENCHMARK(BM_WindStep)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Stands in for the players' retarget (which compares a generation and, when it moved, sets up the
// filter lanes' ramps).
class CountingRefresh final : public PipeRecordRefresh {
public:
    void refreshPipeRecord(std::uint16_t, std::int32_t) noexcept override { ++count; }
    std::uint64_t count = 0;
};

// One wind tick over 4,000 held pipes of 128 ranks on 8 chests, every note shared by 66 pipes
// whose pitches lie within 11 cents (the drawing's one-pass form). Arg 0: the pressure has
// settled, records stay; arg 1: every live record is rewritten (as when the pressure moves);
// arg 2: as 0 with the drawing off; arg 3: as 0 with the pitches spread over 30 cents, so that
// every group is drawn pair by pair in bins.
void BM_WindTick(benchmark::State& state) {
    const bool rewrite = state.range(0) == 1;
    const double strength = state.range(0) == 2 ? 0.0 : 100.0;
    const int spread = state.range(0) == 3 ? 31 : 11;
    AllSamples samples(false);
    VoicePoolSetup setup;
    setup.slotCount = 8192;
    setup.rankCount = 128;
    VoicePool pool(kRate, setup, samples);
    WindModel model(128);
    for (int c = 0; c < 8; ++c) model.setChest(c, 5, 10);
    PipeVoicingTable couplings;
    for (int r = 0; r < 128; ++r) {
        WindRankEntry e;
        e.rankId = r + 1;
        e.chest = r % 8;
        model.setPipe(r, e);
        for (int k = 0; k < 61; ++k) {
            PipeCouplingEntry c;
            c.soundingNote = c.key = k + 36;
            c.division = r % 4;
            c.chest = r % 8;
            c.pitchDeviation = static_cast<float>((r * 7 + k) % spread - spread / 2);
            c.enabled = 1;
            couplings.set(r, k, c);
        }
    }
    model.recomputeStaticDemand();
    PipeParamTables params(128);
    std::fill(params.designed.begin(), params.designed.end(), neutralPipeParams());
    std::fill(params.live.begin(), params.live.end(), neutralPipeParams());
    LivePipeVoicing voicing(params, model, {100, false}, static_cast<float>(kRate));
    PipeInteraction interaction(couplings);
    LivingOrganParts parts;
    parts.wind = &model;
    parts.voicing = &voicing;
    parts.pitch = {&interaction, &couplings, &voicing, strength, 0.3};
    LivingOrgan organ(parts, pool);
    CountingRefresh refresh;
    organ.connectRecordRefresh(&refresh);
    for (int i = 0; i < kActive; ++i) {
        pool.startPipeVoice(i / 61, i % 61);
        const std::int32_t s = pool.mappedSlot(i / 61, i % 61);
        if (s >= 0) pool.slot(static_cast<std::uint16_t>(s)).startPlayers();
    }
    for (int i = 0; i < 200; ++i) organ.beforeSubBlocks(kRate / 50);  // 4 s: pressure and pulls settle
    timed(
        state, 0.020, [&] { organ.beforeSubBlocks(kRate / 50); },
        [&] {
            if (rewrite)
                for (PipeParams& p : params.live) p.values[pipe_index::kPitchRatio] = 0.5f;
        });
    benchmark::DoNotOptimize(refresh.count);
}
BENCHMARK(BM_WindTick)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_NoiseMix512(benchmark::State& state) {
    NoisePlayer player(2, kNoiseSlots);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.01f, 0.01f);
    for (int s = 0; s < 16; ++s) {
        NoiseSample sample;
        sample.frames.resize(2 * 48000);
        for (float& x : sample.frames) x = u(rng);
        sample.bus = static_cast<std::uint64_t>(s % 2);
        sample.loop = true;
        sample.loopStart = 1000;
        sample.loopEnd = 47000;
        sample.crossfade = 480;
        player.addSample(std::move(sample));
    }
    player.start();
    for (std::size_t i = 0; i < kNoiseSlots; ++i) player.startVoice(i % 16);
    std::vector<float> a(512), b(512);
    float* buses[] = {a.data(), b.data()};
    timed(
        state, 256.0 / kRate, [&] { player.mix(buses, 256); }, [] {});
    benchmark::DoNotOptimize(a.data());
}
BENCHMARK(BM_NoiseMix512)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The player's own pattern: 512 different recordings (48 MiB, far beyond the caches), each voice
// at its own place in its loop, so every block reads 512 separate runs from memory.
void BM_NoiseMix512Distinct(benchmark::State& state) {
    NoisePlayer player(2, kNoiseSlots);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-0.01f, 0.01f);
    for (std::size_t s = 0; s < kNoiseSlots; ++s) {
        NoiseSample sample;
        sample.frames.resize(2 * 12000);
        for (float& x : sample.frames) x = u(rng);
        sample.bus = s % 2;
        sample.loop = true;
        sample.loopStart = 500;
        sample.loopEnd = 11500;
        sample.crossfade = 480;
        player.addSample(std::move(sample));
    }
    player.start();
    std::vector<float> a(512), b(512);
    float* buses[] = {a.data(), b.data()};
    // Voice i starts i blocks late, so the loops' crossfades fall into different blocks.
    for (std::size_t i = 0; i < kNoiseSlots; ++i) {
        player.startVoice(i);
        player.mix(buses, 256);
    }
    timed(
        state, 256.0 / kRate, [&] { player.mix(buses, 256); }, [] {});
    benchmark::DoNotOptimize(a.data());
}
BENCHMARK(BM_NoiseMix512Distinct)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The noise mix's end of a 256-frame block: one looping blower on one bus, premixed as while the
// workers render, added into the output and limited to ±1. The output holds 0.25 (arg 0) or 1.0
// (arg 1: the perspective mix was limited everywhere, and the noise takes half of it past again).
void BM_NoiseMixInto256(benchmark::State& state) {
    const float level = state.range(0) == 0 ? 0.25f : 1.0f;
    sonnarius::fixtures::TempFolder folder;
    sonnarius::fixtures::WavSpec blower;
    blower.frames = 4800;
    blower.loops = {{100, 4700, 0}};
    blower.unityNote = 60;
    std::filesystem::create_directories(folder.path() / "n");
    sonnarius::fixtures::writePcm24Wav(folder.path() / "n" / "blower.wav", blower);
    sonnarius::organ::NoiseConfig config;
    config.buses = {"front"};
    config.assets.resize(1);
    sonnarius::organ::NoiseAsset& asset = config.assets[0];
    asset.sampleId = std::string("blower");
    asset.edge = std::string("on");
    asset.perspective = std::string("front");
    asset.bus = std::string("front");
    asset.relativeToSampleRoot = std::string("n");
    asset.candidates = {"blower.wav"};
    asset.loop = true;
    asset.autostart = true;
    NoiseEngine engine;
    engine.configure(config, folder.path(), kRate, 16, std::uint64_t{1} << 24);
    engine.startAutostart();
    NoiseMix mix(engine, nullptr);
    std::vector<float> out(2 * 256, level);
    timed(
        state, 256.0 / kRate,
        [&] {
            mix.premix(256);
            mix.mixInto(out.data(), 256, 0.125893f);
        },
        [&] { std::fill(out.begin(), out.end(), level); });
    benchmark::DoNotOptimize(out.data());
}
BENCHMARK(BM_NoiseMixInto256)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        char line[128] = {};
        if (std::fgets(line, sizeof line, f) != nullptr) std::printf("load average: %s", line);
        std::fclose(f);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
