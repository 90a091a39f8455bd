// Coded container entries read the way render workers read them: many voices, each decoding one
// 256-frame block per step and moving on, from entries held whole and from entries streamed in
// chunks. Chunked cases run with every chunk resident (the best case: readiness checks answered
// by the memo) and with a budget far below the entries, where the chunk I/O workers keep
// loading and evicting while voices play (cold: a block whose chunks are gone reads as silence).
// Side by side in one run, interleaved; the machine load is printed beside the figures.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include "bench/median_summary.h"
#include "common/installed.h"
#include "common/snc2_tables.h"
#include "player/pages/chunk_ready_memo.h"
#include "player/pages/container_chunk_regions.h"
#include "player/pages/decoded_block_cache.h"
#include "player/samples/container_entry.h"
#include "player/samples/container_entry_stream.h"
#include "player/samples/container_file.h"
#include "player/samples/sample_reading.h"
#include "tests/support/common/coded_entry.h"
#include "tests/support/common/container_writer.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/common/test_signals.h"

namespace {

using namespace sonnarius;

constexpr int kEntries = 24;
constexpr std::size_t kFrames = 4 * 48000;  // 4 s each
constexpr int kVoices = 64;

double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = -1;
    in >> one;
    return one;
}

// One container of coded entries, opened whole and streamed (each streamed set with its own
// chunk I/O service and budget).
struct Corpus {
    fixtures::TempFolder folder;
    samples::ContainerFile file;
    std::vector<std::unique_ptr<samples::SampleReader>> whole;

    Corpus() {
        const auto key = fixtures::testSampleKey(9);
        fixtures::ContainerWriter writer(key);
        for (int e = 0; e < kEntries; ++e) {
            const auto pcm = fixtures::toPcm24(
                fixtures::makeSignal(fixtures::SignalKind::OrganTone, kFrames, static_cast<std::uint32_t>(e + 1)));
            const auto built = fixtures::buildCodedEntry("e/" + std::to_string(e) + ".wav", pcm, key,
                                                         static_cast<std::uint8_t>(e + 1));
            fixtures::ContainerEntrySpec spec;
            spec.name = built.entry.name;
            spec.kind = kEntrySample;
            spec.flags = built.entry.flags;
            spec.stored = built.stored;
            spec.plainSize = built.entry.plainSize;
            spec.nonce = built.entry.nonce;
            writer.entry(spec);
        }
        writer.write(folder.path() / "bench.snorg");
        if (!file.open(folder.path() / "bench.snorg", key.data()).empty()) std::abort();
        for (const ContainerEntry& entry : file.entries())
            whole.push_back(samples::loadContainerEntry(file, entry, key));
    }
};

struct Streamed {
    snstream::LoadOptionFlags flags;
    snstream::ChunkIoService service;
    snstream::ContainerChunkRegions regions{service, flags};
    std::vector<std::unique_ptr<samples::SampleReader>> readers;
    std::vector<snstream::ChunkRegion*> chunkRegions;

    Streamed(const Corpus& corpus, std::uint64_t budgetBytes) {
        flags.headMainMs = 0;  // nothing pinned: every block comes through the budget
        flags.streamPinLoops = false;
        snstream::ChunkIoSettings settings;
        settings.workers = 2;
        settings.budgetBytes = budgetBytes;
        settings.graceMs = 50;
        service.start(settings);
        const auto key = fixtures::testSampleKey(9);
        for (const ContainerEntry& entry : corpus.file.entries()) {
            readers.push_back(samples::openContainerEntryStream(regions, corpus.file, entry, key, true, {}, 0, 48000));
            chunkRegions.push_back(dynamic_cast<snstream::ChunkRegion*>(readers.back()->chunkRegion));
        }
    }
};

Corpus* theCorpus = nullptr;  // made by main under its SampleReading
Corpus& corpus() { return *theCorpus; }

struct Voice {
    int entry = 0;
    std::uint64_t frame = 0;
    snstream::Snc2ReadyMemo memo;
};

std::vector<Voice> voices() {
    std::mt19937 rng(7);
    std::vector<Voice> v(kVoices);
    for (Voice& voice : v) {
        voice.entry = static_cast<int>(rng() % kEntries);
        voice.frame = (rng() % (kFrames / kSnc2BlockSamples)) * kSnc2BlockSamples;
    }
    return v;
}

void step(Voice& v) {
    v.frame += kSnc2BlockSamples;
    if (v.frame + kSnc2BlockSamples > kFrames) v.frame = 0;
}

alignas(32) float left[snstream::kDecodedBlockValues], right[snstream::kDecodedBlockValues];

void BM_BlocksHeldWhole(benchmark::State& state) {
    Corpus& c = corpus();
    auto vs = voices();
    for (auto _ : state) {
        for (Voice& v : vs) {
            const samples::SampleReader& r = *c.whole[static_cast<std::size_t>(v.entry)];
            samples::decodeSnc2Frames(r.tables, r.snc2Cipher(), v.frame, kSnc2BlockSamples, left, right, nullptr,
                                      nullptr);
            benchmark::DoNotOptimize(left[17]);
            step(v);
        }
    }
    sonnarius::bench::countFrames(state, kVoices * static_cast<double>(kSnc2BlockSamples));
    state.counters["load1"] = loadAverage();
}

// Arg 0: budget in MiB (0: no limit, every chunk loaded first).
void BM_BlocksChunked(benchmark::State& state) {
    Corpus& c = corpus();
    const auto budget = static_cast<std::uint64_t>(state.range(0)) << 20;
    Streamed s(c, budget);
    if (budget == 0)  // warm: every chunk resident before timing
        for (std::size_t e = 0; e < s.readers.size(); ++e) s.chunkRegions[e]->fetchBytes(0, s.chunkRegions[e]->size());
    auto vs = voices();
    std::uint64_t silent = 0, blocks = 0;
    for (auto _ : state) {
        for (Voice& v : vs) {
            const auto e = static_cast<std::size_t>(v.entry);
            const samples::SampleReader& r = *s.readers[e];
            snstream::ChunkRegion& region = *s.chunkRegions[e];
            const unsigned token = region.beginRead();
            if (snstream::ensureSnc2BlocksCached(s.service, region, r.tables, v.frame, v.frame + kSnc2BlockSamples,
                                                 v.memo, &region)) {
                samples::decodeSnc2Frames(r.tables, r.snc2Cipher(), v.frame, kSnc2BlockSamples, left, right, nullptr,
                                          nullptr);
            } else {
                std::fill(std::begin(left), std::end(left), 0.0f);
                ++silent;
            }
            region.endRead(token);
            benchmark::DoNotOptimize(left[17]);
            ++blocks;
            step(v);
        }
    }
    s.service.stop();
    sonnarius::bench::countFrames(state, kVoices * static_cast<double>(kSnc2BlockSamples));
    state.counters["silent_blocks_pct"] = blocks == 0 ? 0 : 100.0 * static_cast<double>(silent) / blocks;
    state.counters["load1"] = loadAverage();
}

BENCHMARK(BM_BlocksHeldWhole);
BENCHMARK(BM_BlocksChunked)->Arg(0)->Arg(2);

}  // namespace

int main(int argc, char** argv) {
    sonnarius::samples::SampleReading reading;
    const sonnarius::Installed<sonnarius::samples::SampleReading> installed(reading);
    Corpus corpusOfRun;
    theCorpus = &corpusOfRun;
    std::printf("load average at start: %.2f\n", loadAverage());
    const int code = sonnarius::bench::runWithSummary(
        argc, argv, {{"BM_BlocksChunked/0", "BM_BlocksHeldWhole"}, {"BM_BlocksChunked/2", "BM_BlocksHeldWhole"}});
    std::printf("load average at end: %.2f\n", loadAverage());
    return code;
}
