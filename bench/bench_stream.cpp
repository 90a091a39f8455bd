// Page streaming under load: simulated voices read a generated organ through the page cache in
// the player's streaming mode, at real-time pace, with a cache smaller than the samples.
#include <benchmark/benchmark.h>

#include "player/foundation/organ.h"
#include "player/stream/stream_options.h"
#include "player/stream/stream_service.h"
#include "player/stream/stream_sim.h"
#include "tests/support/pcm24_wav.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace sonnarius;

// Ranks of 61 pipes: a 2 s main looped over its second half, a 0.5 s R0 and a 1 s R1 at 48 kHz.
Organ writeOrgan(const std::filesystem::path& root, int ranks) {
    Organ organ;
    organ.perspectives.push_back({"close", "Close", "Close"});
    for (int r = 1; r <= ranks; ++r) {
        OrganRank rank;
        rank.id = r;
        rank.samplePath = "Rank" + std::to_string(r);
        for (int note = 36; note <= 96; ++note) {
            OrganPipe pipe;
            pipe.note = note;
            for (auto [layer, seconds] : {std::pair{"Main", 2.0}, {"R0", 0.5}, {"R1", 1.0}}) {
                fixtures::WavSpec spec;
                spec.frames = static_cast<std::uint64_t>(48000 * seconds);
                spec.seed = static_cast<std::uint32_t>(r * 1000 + note);
                if (std::string(layer) == "Main") spec.loops = {{48000, 95000}};
                const std::string rel = rank.samplePath + "/" + layer + "/" + std::to_string(note) + ".wav";
                std::filesystem::create_directories((root / rel).parent_path());
                fixtures::writePcm24Wav(root / rel, spec);
                pipe.layers[layer]["close"] = rel;
            }
            rank.pipes[note] = pipe;
        }
        organ.ranks[r] = rank;
    }
    return organ;
}

void BM_StreamSimulation(benchmark::State& state) {
    snstream::setStreamDefaults();
    fixtures::TempFolder folder;
    const Organ organ = writeOrgan(folder.path(), static_cast<int>(state.range(1)));
    snstream::StreamSimOptions o;
    o.voices = static_cast<int>(state.range(0));
    o.cacheMiB = 256;
    o.seconds = 20;
    snstream::streamService().setBudgetBytes(o.cacheMiB << 20);
    const auto pipes = snstream::loadSimPipes(organ, folder.path(), "mainstream");
    snstream::StreamSimResult r;
    for (auto _ : state) r = snstream::runStreamSimulation(pipes, o, nullptr);
    state.counters["misses_after_1s"] = static_cast<double>(r.missesAfterFirstSecond);
    state.counters["misses_total"] = static_cast<double>(r.totalMisses);
    state.counters["loads_per_s"] = static_cast<double>(r.totalLoads) / r.audioSeconds;
    state.counters["io_cpu_pct_of_core"] = 100.0 * r.ioCpuSeconds / r.audioSeconds;
    state.counters["max_committed_mib"] = r.maxCommittedMiB;
}
BENCHMARK(BM_StreamSimulation)->Args({256, 4})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
