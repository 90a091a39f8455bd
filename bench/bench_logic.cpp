// Cost of one key transaction and of one stop change in a generated organ-sized logic.
// Every pipe of rank r (on the manual of its stop) at note n is
//   pipe_<r>_<n>.active = manual_<m>_key_<n>.down && stop_<s>.selected
//                         || manual_<src>_key_<n>.down && coupler_<c>.selected
// Sizes: 0 = full (5 manuals x 61 keys, 120 stops, 20 couplers, 328 ranks, 20,008 pipes);
// 1 = a quarter of the stops, couplers and ranks (a key reaches a quarter as many pipes, a stop
// as many); 2 = a quarter of the keys (a key reaches as many pipes, a stop a quarter as many).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/logic/digital_engine.h"

namespace {

using sonnarius::logic::DigitalAssignment;
using sonnarius::logic::DigitalEngine;

constexpr int kManuals = 5;
constexpr int kFirstNote = 36;

struct Organ {
    int keysPerManual = 61;
    DigitalEngine engine;
    std::vector<std::uint32_t> keys;  // manual * keysPerManual + key
    std::vector<std::uint32_t> stops;
    std::vector<std::uint32_t> couplers;
    std::size_t pipes = 0;
};

std::string keyPath(int manual, int key) {
    return "manual_" + std::to_string(manual) + "_key_" + std::to_string(kFirstNote + key) + ".down";
}

std::unique_ptr<Organ> buildOrgan(int keys, int stopCount, int couplerCount, int rankCount) {
    auto organ = std::make_unique<Organ>();
    organ->keysPerManual = keys;
    DigitalEngine& e = organ->engine;
    for (int m = 0; m < kManuals; ++m)
        for (int k = 0; k < keys; ++k) organ->keys.push_back(e.addInput(keyPath(m, k), false));
    for (int s = 0; s < stopCount; ++s)
        organ->stops.push_back(e.addInput("stop_" + std::to_string(s) + ".selected", false));
    for (int c = 0; c < couplerCount; ++c)
        organ->couplers.push_back(e.addInput("coupler_" + std::to_string(c) + ".selected", false));
    const int couplersPerManual = couplerCount / kManuals;
    for (int r = 0; r < rankCount; ++r) {
        const int stop = r % stopCount;
        const int manual = stop % kManuals;
        // Coupler c couples manual (c % 5 + 1 + c / 5) % 5 into manual c % 5.
        const int coupler = manual + kManuals * (r % couplersPerManual);
        const int source = (manual + 1 + coupler / kManuals) % kManuals;
        for (int k = 0; k < keys; ++k) {
            e.addCalculated("pipe_" + std::to_string(r) + "_" + std::to_string(kFirstNote + k) + ".active",
                            keyPath(manual, k) + " && stop_" + std::to_string(stop) + ".selected || " +
                                keyPath(source, k) + " && coupler_" + std::to_string(coupler) + ".selected");
            ++organ->pipes;
        }
    }
    std::vector<sonnarius::logic::Diagnostic> diagnostics;
    if (!e.compile(diagnostics)) throw std::runtime_error(diagnostics.front().message);
    // Registration: every other stop and coupler 0 (manual 1 into manual 0) drawn.
    std::vector<DigitalAssignment> registration;
    for (std::size_t s = 0; s < organ->stops.size(); s += 2) registration.push_back({organ->stops[s], true});
    registration.push_back({organ->couplers[0], true});
    e.applyInputs(registration);
    return organ;
}

Organ& organ(std::int64_t size) {
    static std::map<std::int64_t, std::unique_ptr<Organ>> organs;
    auto& slot = organs[size];
    if (!slot)
        slot = size == 0   ? buildOrgan(61, 120, 20, 328)
               : size == 1 ? buildOrgan(61, 30, 5, 82)
                           : buildOrgan(15, 120, 20, 328);
    return *slot;
}

// One transaction as the runtime makes it: open a batch, apply, read the net changes, close.
std::size_t transaction(DigitalEngine& engine, const DigitalAssignment& assignment) {
    engine.beginBatch();
    engine.applyInputs(std::span<const DigitalAssignment>(&assignment, 1));
    std::size_t net = 0;
    for (std::uint32_t index : engine.sortedBatchChanges()) net += engine.value(index) != engine.batchOldValue(index);
    engine.setBatchActive(false);
    return net;
}

void report(benchmark::State& state, const Organ& o, std::uint64_t evaluations, std::size_t changes) {
    const auto n = static_cast<double>(state.iterations());
    state.counters["pipes"] = static_cast<double>(o.pipes);
    state.counters["evals"] = static_cast<double>(evaluations) / n;
    state.counters["changes"] = static_cast<double>(changes) / n;
}

void BM_KeyTransaction(benchmark::State& state) {
    Organ& o = organ(state.range(0));
    const std::uint64_t before = o.engine.evaluationCount();
    std::size_t changes = 0, i = 0;
    // Press and release every key of the organ in turn: one transaction per iteration.
    for (auto _ : state) {
        const std::uint32_t key = o.keys[(i / 2) % o.keys.size()];
        changes += transaction(o.engine, {key, i % 2 == 0});
        ++i;
    }
    report(state, o, o.engine.evaluationCount() - before, changes);
    std::vector<DigitalAssignment> released;
    for (std::uint32_t key : o.keys) released.push_back({key, false});
    o.engine.applyInputs(released);
}

void BM_StopChange(benchmark::State& state) {
    Organ& o = organ(state.range(0));
    // A three-note chord held on every manual.
    std::vector<DigitalAssignment> chord;
    for (int m = 0; m < kManuals; ++m)
        for (int k : {4, 8, 11}) chord.push_back({o.keys[m * o.keysPerManual + k], true});
    o.engine.applyInputs(chord);
    const std::uint64_t before = o.engine.evaluationCount();
    std::size_t changes = 0, i = 0;
    for (auto _ : state) {
        const std::uint32_t stop = o.stops[(i / 2) % o.stops.size()];
        changes += transaction(o.engine, {stop, !o.engine.value(stop)});
        ++i;
    }
    report(state, o, o.engine.evaluationCount() - before, changes);
    for (auto& a : chord) a.value = false;
    o.engine.applyInputs(chord);
}

BENCHMARK(BM_KeyTransaction)->ArgName("size")->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_StopChange)->ArgName("size")->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
