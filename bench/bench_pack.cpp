// The launcher's data side on the generated pack: loading the pack (LZMS decompression, the
// body's digest and parsing), and one worker synthesising test entries as the container writer
// does (excerpt or shaped release, snc2 coding, counter-mode encryption, SHA-256), in bytes of
// PCM per second. A container build's speed is at most the workers' rate and the disk's.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/pack/container_plan.h"
#include "launcher/pack/data_pack.h"
#include "launcher/pack/entry_synthesis.h"
#include "tools/build_tree.h"

namespace {

using namespace sonnarius;
using namespace sonnarius::pack;

const std::vector<std::uint8_t>& envelope() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::ifstream in(build_tree::perftestPack, std::ios::binary);
        std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (b.empty()) throw std::runtime_error(std::string("cannot read ") + build_tree::perftestPack);
        return b;
    }();
    return bytes;
}

const DataPack& pack() {
    static const DataPack p = [] {
        DataPack loaded;
        std::string error;
        if (!loadDataPack(envelope(), loaded, error)) throw std::runtime_error(error);
        return loaded;
    }();
    return p;
}

void BM_LoadGeneratedPack(benchmark::State& state) {
    std::size_t records = 0;
    for (auto _ : state) {
        DataPack p;
        std::string error;
        if (!loadDataPack(envelope(), p, error)) state.SkipWithError(error.c_str());
        records = p.groups[0].samples.size();
        benchmark::DoNotOptimize(p);
    }
    state.counters["envelope_bytes"] = static_cast<double>(envelope().size());
    state.counters["records"] = static_cast<double>(records);
}

// Entries of the lengths the generated organ pages its recordings to: a 16 s main recording and
// a 1.4 s release, one worker with its reused buffers.
void synthesise(benchmark::State& state, bool release) {
    const DataPack& p = pack();
    AesKeySchedule key{};
    const std::uint8_t k[32] = {7};
    expandAes256Key(key, k);
    const auto segments = findReleaseSegments(p.waves[0][kReleaseWave].left, p.waves[0][kReleaseWave].right);
    ContainerEntryPlan e;
    e.release = release;
    e.frames = pagedFrames(release ? 67200 : 768000);
    e.plainBytes = e.frames * 6;
    if (release) {
        e.releaseDecay = -6;
        for (std::size_t i = 0; i < 8; ++i) e.decayTimes[i] = 0.15f * static_cast<float>(i + 1);
    }
    SynthesisScratch scratch;
    const NonceSource nonces = [](std::array<std::uint8_t, 12>& n) {
        n.fill(1);
        return true;
    };
    std::uint64_t index = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(synthesizeEntry(p, 0, e, index++, key, segments, nonces, scratch));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * e.plainBytes));
}

void BM_SynthesiseMainEntry(benchmark::State& state) { synthesise(state, false); }
void BM_SynthesiseReleaseEntry(benchmark::State& state) { synthesise(state, true); }

BENCHMARK(BM_LoadGeneratedPack)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SynthesiseMainEntry)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SynthesiseReleaseEntry)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
