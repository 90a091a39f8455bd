// Page streaming under load: simulated voices read the demo organ, scaled up to more ranks and
// multi-second main recordings, through the page cache in the player's streaming mode at
// real-time pace, with a cache smaller than the samples. The I/O threads' CPU time per audio
// second rises with the machine's load (they share the cores), so the one-minute load average
// at the start and at the end of the run is reported beside it.
#include <benchmark/benchmark.h>

#include <fstream>
#include <stdexcept>

#include "common/installed.h"
#include "platform/platform_services.h"
#include "player/base/process_services.h"
#include "player/organ/loaded_organ.h"
#include "player/organ/organ_project.h"
#include "player/pages/stream_options.h"
#include "player/pages/stream_service.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/loading/scoped_sample_loading.h"
#include "tools/demo/demo_organ.h"
#include "tools/sim/stream_sim.h"

using namespace sonnarius::organ;
using namespace sonnarius::sim;

namespace {

using namespace sonnarius;

// The one-minute load average from /proc/loadavg, or -1 when it cannot be read.
double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = -1;
    if (!(in >> one)) return -1;
    return one;
}

// Arguments: voices, ranks, cache MiB, seconds of the main recordings, frames per block, and
// 0 to read one frame per `readFrame` call or 1 to read runs of page floats as the engine does.
void BM_StreamSimulation(benchmark::State& state) {
    const fixtures::ScopedPlayerOwners owners;
    snstream::setStreamDefaults();
    fixtures::TempFolder folder;
    demo::DemoOrganOptions demo;
    demo.ranks = static_cast<int>(state.range(1));
    demo.perspectives = 1;  // the simulation plays the first perspective only
    demo.mainSeconds = static_cast<double>(state.range(3));
    // The recordings the figures in docs/development.md were measured on: 44.1 kHz, short dry releases.
    demo.sampleRate = 44100;
    demo.releaseSeconds = 0.2;
    demo.releaseDecaySeconds = 0;
    demo::writeDemoOrgan(folder.path(), demo);
    std::string document;
    const Organ organ = loadOrganProject(folder / "organ.json", &document);
    sim::StreamSimOptions o;
    o.voices = static_cast<int>(state.range(0));
    o.cacheMiB = static_cast<std::uint64_t>(state.range(2));
    o.seconds = 20;
    o.blockFrames = static_cast<std::uint64_t>(state.range(4));
    o.blockReads = state.range(5) != 0;
    snstream::streamService().setBudgetBytes(o.cacheMiB << 20);
    // The lower layers' owners the loading reaches (a sample error goes to the start-up log and
    // names its perspective's folder), made in layer order and gone in reverse at the end.
    platform::PlatformServices platformServices;
    Installed<platform::PlatformServices> installedPlatform(platformServices);
    base::ProcessServices processServices(nullptr, {});  // its lines in memory, not the current folder
    Installed<base::ProcessServices> installedProcess(processServices);
    LoadedOrgan loadedOrgan;
    Installed<LoadedOrgan> installedOrgan(loadedOrgan);
    loading::OrganLoadRules::Setup rules;
    rules.organ = &organ;
    rules.organDocument = &document;
    const std::filesystem::path root = folder.path();
    rules.sampleRoot = &root;
    const loading::OrganLoadRules organRules(rules);
    if (const std::string stop = organRules.check().stop; !stop.empty()) throw std::runtime_error(stop);
    const auto pipes = sim::loadSimPipes(organRules, "mainstream");
    sim::StreamSimResult r;
    const double loadBefore = loadAverage();
    for (auto _ : state) r = sim::runStreamSimulation(pipes, o, nullptr);
    state.counters["load_avg_start"] = loadBefore;
    state.counters["load_avg_end"] = loadAverage();
    state.counters["io_cpu_ms_per_audio_s"] = 1000.0 * r.ioCpuSeconds / r.audioSeconds;
    state.counters["misses_after_1s"] = static_cast<double>(r.missesAfterFirstSecond);
    state.counters["misses_total"] = static_cast<double>(r.totalMisses);
    state.counters["loads_per_s"] = static_cast<double>(r.totalLoads) / r.audioSeconds;
    state.counters["io_cpu_pct_of_core"] = 100.0 * r.ioCpuSeconds / r.audioSeconds;
    state.counters["io_cpu_pct_after_1s"] = 100.0 * r.ioCpuSecondsAfterFirstSecond / (r.audioSeconds - 1);
    state.counters["manager_cpu_pct"] = 100.0 * r.managerCpuSeconds / r.audioSeconds;
    state.counters["worker_cpu_pct"] = 100.0 * r.workerCpuSeconds / r.audioSeconds;
    state.counters["max_committed_mib"] = r.maxCommittedMiB;
    std::uint64_t evictions = 0;
    for (const auto& s : r.seconds) evictions += s.evictions;
    state.counters["evictions"] = static_cast<double>(evictions);
}
// Run one case per process (--benchmark_filter): a second case would start with the first one's
// pages still in the system's file cache. The small-cache case is `sntool stream-sim`'s.
BENCHMARK(BM_StreamSimulation)
    ->Args({256, 8, 256, 4, 256, 0})
    ->Args({256, 8, 256, 4, 64, 1})
    ->Args({256, 8, 256, 4, 256, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
