// The fixed costs of a block: a render pass dispatched to 1, 4 and 8 workers (the job only writes
// its worker's bus, so what is measured is the wake, the hand-over and the completion spin),
// with workers that wait on the generation word straight away and with workers that spin 100 µs
// after a pass; the output mix of a 256-frame sub-block over 1 and 8 worker buses, silent, well
// inside full scale and past it in every sample; and the
// resident memory that the default 16384-slot voice pool adds before and after 512 notes.
// Whole blocks of the coordinator: an empty 256-frame block (every step, no voice) with 1, 4 and
// 8 workers, and a block of the demo organ through its logic with one MIDI key pressed or
// released per block and 32 held tone slots (the bridge's commit, the sub-block cut at the key,
// the hints, the tone job and the mix).
// Per pass: wall time per iteration; start_delay_us is the mean of the pass's largest
// wake-to-start delay.
#include <benchmark/benchmark.h>

#include <xmmintrin.h>

#include <cstdio>
#include <vector>

#include "platform/process_memory.h"
#include "player/engine/block/output_mix.h"
#include "player/engine/block/voice_engine.h"
#include "player/engine/render/render_coordinator.h"
#include "player/engine/voice/declared_samples.h"
#include "player/engine/voice/voice_pool.h"
#include "player/logic/bridge_wiring.h"
#include "player/logic/organ_routing.h"
#include "player/organ/organ_json.h"
#include "player/organ/organ_project.h"
#include "tools/demo/demo_organ.h"
#include "tools/demo/organ_logic.h"

using namespace sonnarius;
using namespace sonnarius::engine::voice;
using namespace sonnarius::engine::render;
using namespace sonnarius::engine::block;

namespace {

constexpr std::uint64_t kFrames = 256;

class BusJob final : public RenderJob {
public:
    std::vector<std::vector<float>> buses =
        std::vector<std::vector<float>>(kMaxRenderWorkers, std::vector<float>(kFrames * 6));
    void render(std::uint32_t worker, std::uint32_t, std::uint64_t frames) noexcept override {
        buses[worker][frames % 6] += 1.0f;
    }
};

void dispatchBench(benchmark::State& state) {
    const auto workers = static_cast<std::uint32_t>(state.range(0));
    const auto spinUs = static_cast<std::uint32_t>(state.range(1));
    BusJob job;
    RenderCoordinator pool({workers, spinUs, false, false}, job);
    for (int i = 0; i < 100; ++i) pool.dispatch(kFrames);  // warm up
    double delayNs = 0;
    for (auto _ : state) {
        pool.dispatch(kFrames);
        delayNs += static_cast<double>(pool.stats().maxStartDelayNs);
    }
    state.counters["start_delay_us"] = delayNs / 1000.0 / static_cast<double>(state.iterations());
}

// The buses hold `level` in every sample: 0 silence, 1 a mix well inside full scale, 3 a mix past
// it in every sample (every sample limited and counted).
void mixBench(benchmark::State& state) {
    const auto workers = static_cast<std::size_t>(state.range(0));
    const auto level = static_cast<float>(state.range(1));
    std::vector<std::vector<float>> buses(workers, std::vector<float>(kFrames * 6, level));
    std::vector<const float*> pointers;
    for (const auto& bus : buses) pointers.push_back(bus.data());
    std::vector<float> out(kFrames * 2);
    OutputMix mix(48000);
    PerspectiveControls controls;
    for (auto _ : state) {
        mix.mix(pointers, kFrames, out.data(), controls);
        benchmark::DoNotOptimize(out.data());
    }
}

class OneEach final : public PipeSampleLookup {
public:
    PipeSamples find(std::int32_t, std::int32_t) const override { return {this, 3, false}; }
};

class NoSamples final : public PipeSampleLookup {
public:
    PipeSamples find(std::int32_t, std::int32_t) const override { return {}; }
};

void emptyBlockBench(benchmark::State& state) {
    const NoSamples samples;
    VoiceEngineSetup setup;
    setup.workers.workers = static_cast<std::uint32_t>(state.range(0));
    VoiceEngine engine(48000, setup, samples);
    std::vector<float> out(kFrames * 2);
    for (int i = 0; i < 100; ++i) engine.processAudioBlock(out.data(), kFrames, 0);  // warm up
    for (auto _ : state) {
        engine.processAudioBlock(out.data(), kFrames, 0);
        benchmark::DoNotOptimize(out.data());
    }
}

void bridgeBlockBench(benchmark::State& state) {
    const std::string json = demo::demoOrganJson(demo::makeDemoOrganPlan());
    const organ::Organ organ = organ::buildOrgan(organ::OrganJsonReader(json).parseDocument());
    const std::string logicText = demo::makeOrganLogicJson(organ);
    const auto rankRows = logic::rankRowsOfOrgan(organ);
    const DeclaredSamples samples(logic::rankRowInfoFromOrgan(organ, rankRows));
    VoiceEngineSetup setup;
    setup.pool.rankCount = static_cast<std::int32_t>(rankRows.size());
    setup.workers.workers = static_cast<std::uint32_t>(state.range(0));
    VoiceEngine engine(48000, setup, samples);
    logic::BridgeWiringSetup wiringSetup;
    wiringSetup.logicText = &logicText;
    wiringSetup.channelsToManuals = true;
    logic::BridgeWiring wiring(organ, engine.voices(), wiringSetup);
    engine.connect({wiring.bridge.get(), true, nullptr, nullptr, nullptr});
    // One Great stop and 32 held keys: 32 held slots.
    wiring.switchStates[static_cast<std::size_t>(wiring.switchIndex("stop101", false))].store(1);
    for (std::uint8_t note = 40; note < 72; ++note) engine.midiInput().pushKey(1, note, true, 0);
    std::vector<float> out(kFrames * 2);
    std::uint64_t block = 0;
    for (int i = 0; i < 100; ++i) engine.processAudioBlock(out.data(), kFrames, 20);
    for (auto _ : state) {
        // Key 80 goes down and up on alternate blocks, cut into the block near its end.
        engine.midiInput().pushKey(1, 80, block % 2 == 0, block * 5 + 10);
        engine.processAudioBlock(out.data(), kFrames, block * 5 + 20);
        ++block;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["slots"] = static_cast<double>(engine.status().activeSlots);
}

void reportPoolMemory() {
    const OneEach samples;
    const auto before = platform::readProcessMemory();
    VoicePoolSetup setup;
    setup.rankCount = 200;
    VoicePool pool(48000, setup, samples);
    const auto empty = platform::readProcessMemory();
    for (std::int32_t n = 0; n < 512; ++n) pool.startPipeVoice(n / 61, n % 61);
    const auto used = platform::readProcessMemory();
    if (before && empty && used) {
        std::printf(
            "voice pool (16384 slots, %zu bytes each): +%.2f MiB resident when made, +%.2f MiB after 512 notes\n",
            sizeof(VoiceSlot), static_cast<double>(empty->workingSetBytes - before->workingSetBytes) / 1048576.0,
            static_cast<double>(used->workingSetBytes - before->workingSetBytes) / 1048576.0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    _mm_setcsr(_mm_getcsr() | 0x8040);
    reportPoolMemory();
    for (const int spin : {0, 100}) {
        for (const int workers : {1, 4, 8}) {
            benchmark::RegisterBenchmark("dispatch_256", dispatchBench)->Args({workers, spin})->UseRealTime();
        }
    }
    for (const int level : {0, 1, 3})
        benchmark::RegisterBenchmark("mix_256", mixBench)->Args({1, level})->Args({8, level});
    benchmark::RegisterBenchmark("block_empty_256", emptyBlockBench)->Arg(1)->Arg(4)->Arg(8)->UseRealTime();
    benchmark::RegisterBenchmark("block_bridge_key_256", bridgeBlockBench)->Arg(1)->Arg(4)->Arg(8)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
