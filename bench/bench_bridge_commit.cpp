// What one engine-bridge commit costs on the logic's side, on the demo organ with its pedal-to-
// manual stop drawn: every switch's logic value read, the pressed or released key's value read,
// a one-key transaction applied and flushed. Side by side in one run:
//  - form 0 looks every property up by its path, as the bridge did before it resolved them;
//  - form 1 uses the digital property indices the bridge now resolves when it is built;
// and the whole bridge commit of one MIDI key (held-key scan, matrix, voices) for scale.
// Keys cycle over the 61 keys of manual 2, pressing on one pass and releasing on the next.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tests/support/designer/demo_live_rig.h"

namespace {

using namespace sonnarius;

struct CommitWork {
    CommitWork() {
        rig.clock.setRealTime(false);
        switchPaths = rig.bridge->switchPaths();
        for (const std::string& path : switchPaths) switchIndices.push_back(*rig.runtime.digital().find(path));
        for (int key = 36; key <= 96; ++key) {
            keyPaths.push_back("manual_2_key_" + std::to_string(key) + ".down");
            keyIndices.push_back(*rig.runtime.digital().find(keyPaths.back()));
        }
        rig.runtime.setChangeCallback({});
        rig.runtime.setInputAndFlush("stop_stop101.selected", true, 1);
    }

    bool byPath(std::size_t key, bool down, std::uint64_t t) {
        bool on = false;
        for (const std::string& path : switchPaths) rig.runtime.getDigital(path, on);
        rig.runtime.getDigital(keyPaths[key], on);
        const logic::PathValue batch[] = {{keyPaths[key], down}};
        const bool ok = rig.runtime.applyBatchAndFlush(batch, t);
        rig.runtime.clearPipeEvents();
        return ok;
    }

    bool byIndex(std::size_t key, bool down, std::uint64_t t) {
        bool on = false;
        for (std::uint32_t index : switchIndices) rig.runtime.getDigitalAt(index, on);
        rig.runtime.getDigitalAt(keyIndices[key], on);
        const logic::DigitalAssignment batch[] = {{keyIndices[key], down}};
        const bool ok = rig.runtime.applyAssignmentsAndFlush(batch, t);
        rig.runtime.clearPipeEvents();
        return ok;
    }

    fixtures::DemoLiveRig rig;
    std::vector<std::string> switchPaths;
    std::vector<std::uint32_t> switchIndices;
    std::vector<std::string> keyPaths;
    std::vector<std::uint32_t> keyIndices;
};

void commitLogicSide(benchmark::State& state) {
    CommitWork work;
    const bool indices = state.range(0) != 0;
    std::uint64_t t = 10;
    std::size_t step = 0;
    for (auto _ : state) {
        const std::size_t key = step % 61;
        const bool down = (step / 61) % 2 == 0;
        const bool ok = indices ? work.byIndex(key, down, ++t) : work.byPath(key, down, ++t);
        benchmark::DoNotOptimize(ok);
        ++step;
    }
    state.counters["switches"] = static_cast<double>(work.switchPaths.size());
    state.SetLabel(indices ? "indices" : "paths");
}

void bridgeCommit(benchmark::State& state) {
    CommitWork work;
    for (std::size_t i = 0; i < work.switchPaths.size(); ++i) {
        if (work.switchPaths[i] == "stop_stop101.selected") (*work.rig.switchStates)[i].store(1);
    }
    work.rig.keys.channelMap[0] = 2;
    work.rig.bridge->commit();
    std::size_t step = 0;
    for (auto _ : state) {
        const int note = 36 + static_cast<int>(step % 61);
        const bool down = (step / 61) % 2 == 0;
        benchmark::DoNotOptimize(work.rig.bridge->midiKey(0, note, down));
        ++step;
    }
    state.counters["starts"] = static_cast<double>(work.rig.voices.starts);
}

}  // namespace

BENCHMARK(commitLogicSide)
    ->ArgName("form")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.5)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(bridgeCommit)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(7)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
