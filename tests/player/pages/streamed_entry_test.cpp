// The streamed loader of coded container entries over the chunk I/O service: pins, reads through
// chunks under a budget, refusal of damaged tables, failed chunks, and the render side of snc2
// Sources that never waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <thread>

#include "common/byte_order.h"
#include "common/snpcm_entry.h"
#include "platform/reserved_range.h"
#include "player/pages/container_chunk_regions.h"
#include "player/pages/render_scope.h"
#include "player/pages/source.h"
#include "player/pages/stream_options.h"
#include "player/samples/container_entry_stream.h"
#include "player/samples/container_file.h"
#include "player/samples/sample_read_options.h"
#include "tests/support/common/coded_entry.h"
#include "tests/support/common/container_writer.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/common/test_signals.h"
#include "tests/support/pages/manual_stream_clock.h"
#include "tests/support/pages/scoped_page_cache.h"
#include "tests/support/platform/scoped_platform_services.h"
#include "tests/support/polling/poll.h"
#include "tests/support/samples/scoped_sample_reading.h"

namespace sonnarius::snstream {
namespace {

using fixtures::SignalKind;

const samples::SampleKey& containerKey() {
    static const samples::SampleKey k = fixtures::testSampleKey(5);
    return k;
}

// Entry bytes straight from the container, failing for one chunk when asked (a read error).
class EntryBytes final : public ChunkByteSource {
public:
    EntryBytes(const samples::ContainerFile& file, const ContainerEntry& entry, std::uint64_t dataOffset,
               std::int64_t failChunk)
        : file_(file), entry_(entry), dataOffset_(dataOffset), failChunk_(failChunk) {}
    bool readChunkBytes(std::uint64_t offset, std::uint8_t* destination, std::size_t length) override {
        reads.fetch_add(1);
        if (failChunk_ >= 0 && offset / kChunkBytes == static_cast<std::uint64_t>(failChunk_)) return false;
        return file_.readEntryRange(entry_, dataOffset_ + offset, destination, length);
    }
    std::atomic<int> reads{0};

private:
    const samples::ContainerFile& file_;
    const ContainerEntry& entry_;
    std::uint64_t dataOffset_;
    std::int64_t failChunk_;
};

// Regions over one service with rules and a failing chunk of the test's choosing.
class TestRegions final : public samples::ChunkRegionFactory {
public:
    explicit TestRegions(ChunkIoService& service) : service_(service) {}
    samples::ChunkRegionHandle* createRegion(const samples::ContainerFile& file, const ContainerEntry& entry,
                                             std::uint64_t dataOffset, std::uint64_t size, bool isMain) override {
        if (refuse) return nullptr;
        auto region = std::make_unique<ChunkRegion>();
        if (!region->init(std::make_unique<EntryBytes>(file, entry, dataOffset, failChunk), dataOffset, size, isMain))
            return nullptr;
        region->setName(entry.name);
        last = &service_.registerRegion(std::move(region));
        return last;
    }
    samples::StreamPinRules pinRules() const override { return rules; }

    samples::StreamPinRules rules;
    std::int64_t failChunk = -1;
    bool refuse = false;
    ChunkRegion* last = nullptr;

private:
    ChunkIoService& service_;
};

// One coded entry in a container file, opened.
struct OpenContainer {
    fixtures::TempFolder folder;
    samples::ContainerFile file;
    std::vector<std::uint8_t> pcm;

    explicit OpenContainer(const std::vector<fixtures::BuiltEntry>& built, std::vector<std::uint8_t> plain = {})
        : pcm(std::move(plain)) {
        fixtures::ContainerWriter writer(containerKey());
        for (const fixtures::BuiltEntry& b : built) {
            fixtures::ContainerEntrySpec spec;
            spec.name = b.entry.name;
            spec.kind = kEntrySample;
            spec.flags = b.entry.flags;
            spec.stored = b.stored;
            spec.plainSize = b.entry.plainSize;
            spec.nonce = b.entry.nonce;
            writer.entry(spec);
        }
        const auto path = folder.path() / "c.snorg";
        writer.write(path);
        const std::string error = file.open(path, containerKey().data());
        EXPECT_EQ(error, "");
    }
    const ContainerEntry& entry(const std::string& name) const { return *file.findEntry(name); }
};

std::vector<std::uint8_t> signalPcm(std::size_t frames, SignalKind kind = SignalKind::WhiteNoise) {
    return fixtures::toPcm24(fixtures::makeSignal(kind, frames, 3));
}

struct StreamFixture : ::testing::Test {
    fixtures::ScopedSampleReading reading;
    fixtures::ManualStreamClock clock{10000};
    ChunkIoService service{&clock};
    TestRegions regions{service};

    void startStepped(std::uint64_t budget, std::uint32_t graceMs = 3000) {
        ChunkIoSettings settings;
        settings.workers = 0;
        settings.budgetBytes = budget;
        settings.graceMs = graceMs;
        service.start(settings);
    }
    std::unique_ptr<samples::SampleReader> open(const OpenContainer& c, const std::string& name, bool isMain,
                                                std::vector<samples::SampleLoop> loops = {}, std::uint32_t cue = 0) {
        return samples::openContainerEntryStream(regions, c.file, c.entry(name), containerKey(), isMain, loops, cue,
                                                 48000);
    }
};

TEST_F(StreamFixture, ReadsThroughChunksUnderABudgetEqualThePlainAudio) {
    const auto pcm = signalPcm(120000);  // some 44 chunks of coded blocks
    OpenContainer c({fixtures::buildCodedEntry("a/n.wav", pcm, containerKey())}, pcm);
    regions.rules.headMainMs = 0;
    // A grace of 1 ms on a clock that moves 5 ms between reads: the region not being read goes.
    startStepped(4 * kChunkBytes, 1);
    const auto reader = open(c, "a/n.wav", false);
    const auto other = open(c, "a/n.wav", false);
    ASSERT_TRUE(reader && reader->chunkRegion && reader->coded);
    EXPECT_EQ(reader->audioSize, pcm.size());
    // Only the tables are held: 5 bytes per slot for each reader.
    EXPECT_EQ(samples::residentSampleBytes(), 2 * 5 * reader->tables.slotCount());
    const std::uint64_t size = pcm.size();
    const std::pair<std::uint64_t, std::uint64_t> ranges[] = {
        {0, size}, {0, 6}, {1, 5}, {6 * 2047, 12}, {6 * 2048 - 3, 9000}, {size / 2, 100000}, {size - 13, 13},
    };
    // Read run by run, and staged as page loads read (each stretch's chunks decrypted in one pass
    // into a page loader's scratch, one chunk resident at a time).
    std::vector<std::uint8_t> scratch(samples::kSnc2StagedPageScratch);
    for (const auto& [offset, length] : ranges) {
        for (const auto* r : {reader.get(), other.get()}) {  // two regions take turns in the budget
            for (const std::span<std::uint8_t> through : {std::span<std::uint8_t>{}, std::span(scratch)}) {
                std::vector<std::uint8_t> got(length);
                r->readRange(offset, got.data(), length, through);
                clock.set(clock.nowMs() + 5);
                ASSERT_TRUE(std::equal(got.begin(), got.end(), pcm.begin() + static_cast<std::ptrdiff_t>(offset)))
                    << offset << "+" << length << (through.empty() ? "" : " staged");
            }
        }
    }
    EXPECT_GT(service.counters.evict.load(), 0u);
    // Once the evicted runs are returned, what stays committed is the budget and the last
    // read's chunks, not the two entries.
    clock.set(clock.nowMs() + 1000);
    service.decommitExpired();
    EXPECT_LE(service.committedBytes(), static_cast<std::int64_t>(6 * kChunkBytes));
}

TEST_F(StreamFixture, PinsKeepHeadCueAndLoopRangesResidentAndBoundReadAhead) {
    const auto pcm = signalPcm(200000);
    OpenContainer c({fixtures::buildCodedEntry("a/m.wav", pcm, containerKey())}, pcm);
    startStepped(kChunkBytes, 1);
    const std::vector<samples::SampleLoop> loops{{100000, 150000}};
    const auto main = open(c, "a/m.wav", true, loops);
    ChunkRegion& region = *regions.last;
    const Snc2Tables& t = main->tables;
    auto chunksOf = [&](std::uint64_t first, std::uint64_t end) {
        const Snc2Span span = snc2ByteSpan(t, first, end);
        ChunkRun run;
        EXPECT_TRUE(region.chunksOfBytes(span.begin, span.end, run));
        return run;
    };
    auto allPinned = [&](ChunkRun run) {
        for (std::uint64_t k = run.first; k <= run.last; ++k)
            if (!region.pinned(k) || region.state(k) != kChunkResident) return false;
        return true;
    };
    EXPECT_TRUE(allPinned(chunksOf(0, 3840)));                       // 80 ms head
    EXPECT_TRUE(allPinned(chunksOf(100000 - 2160, 100000 + 4800)));  // 45 ms before to 100 ms after the loop start
    EXPECT_TRUE(allPinned(chunksOf(100000, 150009)));                // the loop span through the end + 9
    EXPECT_EQ(region.loopEndChunk.load(), chunksOf(150000, 150009).last);
    EXPECT_EQ(region.aheadChunks.load(), 2u);
    // Frames after the loop are not pinned; a budget of one chunk evicts none of the pins.
    const ChunkRun after = chunksOf(180000, 181000);
    EXPECT_FALSE(region.pinned(after.last));
    std::vector<std::uint8_t> got(6000);
    for (int round = 0; round < 3; ++round) {
        main->readRange(6 * 180000, got.data(), got.size());
        clock.set(clock.nowMs() + 10);
    }
    ASSERT_TRUE(std::equal(got.begin(), got.end(), pcm.begin() + 6 * 180000));
    std::vector<ChunkRun> runs;
    region.evict(runs);
    EXPECT_TRUE(allPinned(chunksOf(0, 3840)));
    EXPECT_TRUE(allPinned(chunksOf(100000, 150009)));

    // A release pins its cue window, not its head.
    const auto release = open(c, "a/m.wav", false, {}, 50000);
    ChunkRegion& rel = *regions.last;
    const Snc2Span cue = snc2ByteSpan(release->tables, 50000, 50000 + 2880);  // 60 ms
    ChunkRun cueRun;
    ASSERT_TRUE(rel.chunksOfBytes(cue.begin, cue.end, cueRun));
    for (std::uint64_t k = cueRun.first; k <= cueRun.last; ++k) EXPECT_TRUE(rel.pinned(k)) << k;
    EXPECT_FALSE(rel.pinned(0));
}

// Every entry streamed (loading mode 4) under a small budget: what the regions really hold in
// memory (measured on the address ranges, not taken from the counters) stays within the pins and
// the budget, plus a tenth, once evicted runs have been returned; and every read is the recording.
TEST_F(StreamFixture, EveryEntryStreamedKeepsResidentMemoryWithinThePinsAndTheBudget) {
    constexpr int kEntries = 6;
    constexpr std::uint64_t kFrames = 96000;  // 2 s at 48 kHz, some 35 chunks each
    std::vector<std::vector<std::uint8_t>> pcm;
    std::vector<fixtures::BuiltEntry> built;
    for (int i = 0; i < kEntries; ++i) {
        pcm.push_back(fixtures::toPcm24(fixtures::makeSignal(SignalKind::WhiteNoise, kFrames, 11 + i)));
        built.push_back(fixtures::buildCodedEntry("a/" + std::to_string(i) + ".wav", pcm.back(), containerKey()));
    }
    OpenContainer c(built);
    const std::uint64_t budget = 8 * kChunkBytes;
    startStepped(budget, 1);
    std::vector<std::unique_ptr<samples::SampleReader>> readers;
    std::vector<const ChunkRegion*> regionOf;
    std::uint64_t reserved = 0;
    for (int i = 0; i < kEntries; ++i) {
        // Half of them mains with a loop, half releases with a cue: every pin rule takes part.
        const bool isMain = i % 2 == 0;
        const std::vector<samples::SampleLoop> loops =
            isMain ? std::vector<samples::SampleLoop>{{60000, 70000}} : std::vector<samples::SampleLoop>{};
        readers.push_back(open(c, "a/" + std::to_string(i) + ".wav", isMain, loops, isMain ? 0 : 30000));
        ASSERT_TRUE(readers.back() && readers.back()->chunkRegion);
        regionOf.push_back(regions.last);
        reserved += regions.last->size() + kChunkReadSlack;
    }
    const std::uint64_t pinned = service.pinnedBytes();
    auto residentNow = [&] {
        std::uint64_t bytes = 0;
        for (const ChunkRegion* r : regionOf) bytes += platform::residentBytes(r->data(), r->size() + kChunkReadSlack);
        return bytes;
    };
    EXPECT_LE(residentNow(), pinned + kEntries * 4096);  // only the pins after opening
    std::uint32_t seed = 7;
    std::uint64_t most = 0;
    std::vector<std::uint8_t> got(6 * 2048);
    for (int step = 0; step < 240; ++step) {
        seed = seed * 1664525u + 1013904223u;
        const std::size_t i = (seed >> 8) % kEntries;
        const std::uint64_t frame = (seed >> 12) % (kFrames - 2048);
        readers[i]->readRange(6 * frame, got.data(), got.size());
        ASSERT_TRUE(std::equal(got.begin(), got.end(), pcm[i].begin() + static_cast<std::ptrdiff_t>(6 * frame)))
            << "entry " << i << " frame " << frame;
        // The evicted runs of this step are returned once their delay has passed.
        clock.set(clock.nowMs() + kDecommitDelayMs + 1);
        service.decommitExpired();
        most = std::max<std::uint64_t>(most, residentNow());
    }
    EXPECT_GT(service.counters.evict.load(), 0u);
    EXPECT_LT(pinned + budget, reserved / 2);  // the budget really bounds something here
    EXPECT_LE(most, (pinned + budget) * 11 / 10) << "pinned " << pinned << " budget " << budget;
    EXPECT_LE(service.committedBytes(), static_cast<std::int64_t>(budget * 11 / 10));
}

// The launcher's test container names thousands of samples that share a few stored entries. With
// containershare=1 the player's own regions hold such an entry (and its pinned loop span) once,
// whatever the number of names; without it, once per name as before. Resident memory is measured
// on the address ranges.
TEST_F(StreamFixture, NamesOfOneStoredEntryShareItsRegionAndPinsUnderContainerShare) {
    constexpr int kNames = 6;
    constexpr std::uint64_t kFrames = 96000;
    const auto pcm = signalPcm(kFrames);
    OpenContainer c({fixtures::buildCodedEntry("a/0.wav", pcm, containerKey())}, pcm);
    // The names as the directory lists them: same stored data, names of their own.
    std::vector<ContainerEntry> names(kNames, c.entry("a/0.wav"));
    for (int i = 0; i < kNames; ++i) names[i].name = "a/" + std::to_string(i) + ".wav";
    startStepped(0);  // no budget: only the pins and what is read stay
    LoadOptionFlags flags;
    ContainerChunkRegions shared(service, flags);
    const std::vector<samples::SampleLoop> loops{{10000, 80000}};  // a long loop span, pinned whole
    for (const bool share : {true, false}) {
        samples::sampleReadOptions().containerShare = share;
        const std::uint64_t pinnedBefore = service.pinnedBytes();
        std::vector<std::unique_ptr<samples::SampleReader>> readers;
        std::vector<const ChunkRegion*> distinct;
        for (const ContainerEntry& entry : names) {
            readers.push_back(samples::openContainerEntryStream(shared, c.file, entry, containerKey(), true, loops, 0,
                                                                48000));
            ASSERT_TRUE(readers.back() && readers.back()->chunkRegion);
            const auto* region = dynamic_cast<const ChunkRegion*>(readers.back()->chunkRegion);
            ASSERT_NE(region, nullptr);
            if (std::find(distinct.begin(), distinct.end(), region) == distinct.end()) distinct.push_back(region);
        }
        const std::uint64_t onePin = (service.pinnedBytes() - pinnedBefore) / distinct.size();
        EXPECT_GT(onePin, pcm.size() / 3);  // the loop span is most of the entry
        std::uint64_t resident = 0;
        for (const ChunkRegion* r : distinct) resident += platform::residentBytes(r->data(), r->size() + kChunkReadSlack);
        EXPECT_EQ(distinct.size(), share ? 1u : std::size_t{kNames});
        EXPECT_LE(resident, (share ? 1 : kNames) * (onePin + 4096)) << (share ? "shared" : "per name");
        // Every name reads the recording, also after the others have let the region go.
        std::vector<std::uint8_t> got(pcm.size());
        for (std::size_t i = 0; i < readers.size(); ++i) {
            readers[i]->readRange(0, got.data(), got.size());
            ASSERT_TRUE(std::equal(got.begin(), got.end(), pcm.begin())) << "name " << i;
            if (i + 1 < readers.size()) {
                const auto* region = dynamic_cast<const ChunkRegion*>(readers[i]->chunkRegion);
                readers[i].reset();
                EXPECT_EQ(region->abandoned.load(), share ? 0 : 1) << "name " << i;
            }
        }
        const auto* last = dynamic_cast<const ChunkRegion*>(readers.back()->chunkRegion);
        readers.back().reset();
        EXPECT_EQ(last->abandoned.load(), 1);
    }
    // A name opened after every user let the shared region go gets a fresh one.
    samples::sampleReadOptions().containerShare = true;
    const auto again =
        samples::openContainerEntryStream(shared, c.file, names[0], containerKey(), true, loops, 0, 48000);
    ASSERT_TRUE(again && again->chunkRegion);
    EXPECT_EQ(dynamic_cast<const ChunkRegion*>(again->chunkRegion)->abandoned.load(), 0);
}

// Page loads read a region's chunks once and keep the decoded page, so their loads do not start
// the region's grace: with the default grace and a clock that never moves, a second entry read
// through the budget evicts the first one's chunks, and the first reads right again afterwards.
// A voice's readiness check on a render thread does start it: that region stays.
TEST_F(StreamFixture, PageReadsStayWithinTheBudgetInsideTheGraceButAVoicesRegionStays) {
    const auto pcm = signalPcm(60000);  // some 22 chunks of coded blocks
    OpenContainer c({fixtures::buildCodedEntry("a/n.wav", pcm, containerKey())}, pcm);
    regions.rules.headMainMs = 0;
    regions.rules.headRelMs = 0;
    const std::uint64_t budget = 8 * kChunkBytes;
    startStepped(budget);  // the default grace of 3000 ms
    const auto first = open(c, "a/n.wav", false);
    ChunkRegion& firstRegion = *regions.last;
    const auto second = open(c, "a/n.wav", false);
    ASSERT_TRUE(first && second && firstRegion.chunkCount() > 16);
    std::vector<std::uint8_t> got(pcm.size());
    auto readsRight = [&](const samples::SampleReader& reader) {
        std::fill(got.begin(), got.end(), 0);
        reader.readRange(0, got.data(), got.size());
        return std::equal(got.begin(), got.end(), pcm.begin());
    };
    auto unpinnedResident = [](const ChunkRegion& region) {
        std::uint64_t chunks = 0;
        for (std::uint64_t k = 0; k < region.chunkCount(); ++k)
            chunks += !region.pinned(k) && region.state(k) == kChunkResident ? 1 : 0;
        return chunks;
    };
    // Page-sized reads of the two entries in turn, as page loads of two voices come.
    constexpr std::uint64_t kPiece = 6 * 4096;
    std::vector<std::uint8_t> piece(kPiece);
    for (int round = 0; round < 2; ++round) {
        for (std::uint64_t at = 0; at < pcm.size(); at += kPiece) {
            const std::size_t length = static_cast<std::size_t>(std::min(kPiece, pcm.size() - at));
            for (const auto* reader : {first.get(), second.get()}) {
                reader->readRange(at, piece.data(), length);
                ASSERT_TRUE(std::equal(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(length),
                                       pcm.begin() + static_cast<std::ptrdiff_t>(at)))
                    << "round " << round << " at " << at;
                // Each chunk load made room first: only the evicted runs still to be returned and
                // the last chunk lie beyond the budget.
                EXPECT_LE(service.committedBytes() - service.pendingDecommitBytes(),
                          static_cast<std::int64_t>(budget + kChunkBytes));
            }
        }
    }
    EXPECT_GT(service.counters.evict.load(), 0u);
    EXPECT_LE(unpinnedResident(firstRegion), 9u) << "the first entry's chunks left the budget";
    ASSERT_TRUE(readsRight(*first));

    // A voice checks a range of the first region on a render thread: the region is in use, so
    // page loads of the other one cannot take its chunks within the grace (over the budget).
    ChunkRun voiceRun;
    ASSERT_TRUE(firstRegion.chunksOfBytes(0, 4 * kChunkBytes, voiceRun));
    ASSERT_TRUE(firstRegion.fetchBytes(0, 4 * kChunkBytes));
    EXPECT_TRUE(service.ensureChunks(firstRegion, voiceRun));
    const std::uint64_t overBudget = service.counters.overBudget.load();
    ASSERT_TRUE(readsRight(*second));
    EXPECT_TRUE(firstRegion.resident(voiceRun));
    EXPECT_GT(service.counters.overBudget.load(), overBudget);
}

TEST(StreamPinRanges, RulesOfTheOpener) {
    samples::StreamPinRules rules;
    samples::PinnedFrames loopEnd;
    using R = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    // The recording's rate: 48 kHz, or none.
    std::int64_t rate = 48000;
    auto ranges = [&](bool isMain, std::vector<samples::SampleLoop> loops, std::uint32_t cue, std::uint64_t frames) {
        R out;
        for (const auto& r : samples::streamPinRanges(rules, frames, isMain, loops, cue, rate, loopEnd))
            out.emplace_back(r.first, r.end);
        return out;
    };
    EXPECT_EQ(ranges(true, {}, 0, 100000), (R{{0, 3840}}));
    EXPECT_EQ(ranges(false, {}, 0, 100000), (R{{0, 2880}}));
    EXPECT_EQ(ranges(false, {}, 1000, 2000), (R{{1000, 2000}}));  // the window stops at the end
    EXPECT_EQ(ranges(false, {}, 5000, 5000), (R{{0, 2880}}));     // a cue at the end is no cue
    EXPECT_EQ(ranges(true, {{1000, 2000}}, 0, 2005),
              (R{{0, 2005}, {0, 2005}, {1000, 2005}}));  // head, loop window, loop span (clamped)
    EXPECT_EQ(loopEnd.first, 2000u);
    EXPECT_EQ(loopEnd.end, 2005u);
    rules.pinLoops = false;
    rules.pinMs = 1000;
    rules.headMainMs = 0;
    EXPECT_EQ(ranges(true, {{10000, 20000}}, 0, 100000), (R{{0, 48000}, {10000 - 2160, 10000 + 4800}}));
    EXPECT_EQ(loopEnd.first, 20000u);
    EXPECT_EQ(loopEnd.end, 20009u);
    rules.pinMs = ~std::uint64_t{0};  // an option value that overflows when multiplied stops at the end
    EXPECT_EQ(ranges(true, {}, 0, 700), (R{{0, 700}}));
    // A header without a rate gives the times in milliseconds no frames (no rate is assumed for it):
    // only the loop span, counted in frames, is pinned.
    rate = 0;
    rules = samples::StreamPinRules{};
    EXPECT_EQ(ranges(true, {}, 0, 100000), R{});
    EXPECT_EQ(ranges(false, {}, 1000, 2000), R{});
    EXPECT_EQ(ranges(true, {{1000, 2000}}, 0, 2005), (R{{1000, 2005}}));
}

// Damaged entries are refused with a message naming them before anything reaches the decoder.
TEST_F(StreamFixture, DamagedTablesAndOffsetsAreRefusedNamingTheEntry) {
    startStepped(0);
    const auto pcm = signalPcm(5000, SignalKind::Ramp);
    struct Case {
        const char* name;
        std::function<void(fixtures::BuiltEntry&)> damage;
        std::string expected;
    };
    auto slotOffset = [](fixtures::BuiltEntry& b, std::uint32_t slot) {
        P2S1Header h;
        EXPECT_EQ(parseP2S1Header(b.stored.data(), b.stored.size(), h), P2S1Parse::ok);
        return b.stored.data() + kP2S1HeaderSize + h.slots + 4 * slot;
    };
    const Case cases[] = {
        {"31 bytes", [](auto& b) { b.stored.resize(31); }, "short SNPCM02 entry: s/e.wav"},
        {"magic", [](auto& b) { b.stored[2] ^= 1; }, "unknown SNPCM02 entry version: s/e.wav"},
        {"one byte short", [](auto& b) { b.stored.pop_back(); }, "truncated SNPCM02 entry: s/e.wav"},
        {"huge slot count", [](auto& b) { b.stored[19] = 0x7F; }, "truncated SNPCM02 entry: s/e.wav"},
        {"payload of 4 GiB", [](auto& b) { b.stored[28] = 1; }, "SNPCM02 entry of 4 GiB or more: s/e.wav"},
        {"width 31", [](auto& b) { b.stored[32] = 31; },
         "corrupt SNPCM02 entry tables: s/e.wav (bad descriptor in slot 0)"},
        {"offset past the payload", [&](auto& b) { storeLe32(slotOffset(b, 1), 0x7FFFFFFF); },
         "corrupt SNPCM02 entry tables: s/e.wav (block of slot 1 outside the payload)"},
        {"blocks out of order",
         [&](auto& b) {
             std::uint8_t* a = slotOffset(b, 1);
             std::uint8_t* d = slotOffset(b, 2);
             std::uint8_t keep[4];
             std::memcpy(keep, a, 4);
             std::memcpy(a, d, 4);
             std::memcpy(d, keep, 4);
             // equal widths keep both blocks inside the payload
             P2S1Header h;
             (void)parseP2S1Header(b.stored.data(), b.stored.size(), h);
             b.stored[kP2S1HeaderSize + 2] = b.stored[kP2S1HeaderSize + 1];
         },
         "corrupt SNPCM02 entry tables: s/e.wav (blocks out of slot order)"},
    };
    for (const Case& c : cases) {
        auto built = fixtures::buildCodedEntry("s/e.wav", pcm, containerKey());
        c.damage(built);
        fixtures::resealEntry(built);
        OpenContainer container({built});
        std::string error = "opened";
        try {
            open(container, "s/e.wav", true);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.expected) << c.name;
    }
    OpenContainer clean({fixtures::buildCodedEntry("s/e.wav", pcm, containerKey())});
    regions.refuse = true;
    try {
        open(clean, "s/e.wav", true);
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cannot reserve stream range: s/e.wav");
    }
}

TEST_F(StreamFixture, AFailedChunkNeverHandsOutBytesAndTheOtherEntriesPlay) {
    fixtures::CapturedDebugOutput output;
    const auto pcm = signalPcm(60000);
    OpenContainer c({fixtures::buildCodedEntry("d/bad.wav", pcm, containerKey()),
                     fixtures::buildCodedEntry("d/good.wav", pcm, containerKey(), 11, 8192)},
                    pcm);
    startStepped(0);
    regions.rules.headMainMs = 0;
    regions.rules.headRelMs = 0;
    regions.failChunk = 3;
    const auto bad = open(c, "d/bad.wav", false);
    regions.failChunk = -1;
    const auto good = open(c, "d/good.wav", false);
    std::vector<std::uint8_t> got(pcm.size());
    try {
        bad->readRange(0, got.data(), got.size());
        ADD_FAILURE() << "read a failed chunk";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "streamed sample chunk could not be read");
    }
    EXPECT_EQ(service.counters.failedChunks.load(), 1u);
    EXPECT_EQ(service.counters.failedRegions.load(), 1u);
    EXPECT_NE(output.text().find("Streamed sample entry d/bad.wav: chunk 3 "), std::string::npos) << output.text();
    // Frames before the failed chunk read; the other entry reads whole.
    std::vector<std::uint8_t> head(600);
    bad->readRange(0, head.data(), head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), pcm.begin()));
    good->readRange(0, got.data(), got.size());
    EXPECT_EQ(got, pcm);
}

// A container cut short after it was mounted: the player's own regions fail the chunks past its
// new end, and the report names the container and where it ends, not only the chunk.
TEST_F(StreamFixture, AContainerCutShortAfterMountingIsNamedWithWhereItEnds) {
    fixtures::CapturedDebugOutput output;
    const auto pcm = signalPcm(60000);
    OpenContainer c({fixtures::buildCodedEntry("d/cut.wav", pcm, containerKey())}, pcm);
    startStepped(0);
    LoadOptionFlags flags;
    flags.headMainMs = 0;
    flags.headRelMs = 0;
    ContainerChunkRegions regionsOfThePlayer(service, flags);
    const ContainerEntry& entry = c.entry("d/cut.wav");
    const auto reader = samples::openContainerEntryStream(regionsOfThePlayer, c.file, entry, containerKey(), false, {},
                                                          0, 48000);
    ASSERT_TRUE(reader);
    const auto path = c.folder.path() / "c.snorg";
    const std::uint64_t cutAt = entry.offset + entry.storedSize / 2;
    std::filesystem::resize_file(path, cutAt);
    std::vector<std::uint8_t> got(pcm.size());
    EXPECT_THROW(reader->readRange(0, got.data(), got.size()), std::runtime_error);
    EXPECT_EQ(service.counters.failedRegions.load(), 1u);
    const std::string told = path.string() + " ends at byte " + std::to_string(cutAt) + ", before the chunk's end at byte ";
    EXPECT_NE(output.text().find("Streamed sample entry d/cut.wav: chunk "), std::string::npos) << output.text();
    EXPECT_NE(output.text().find(told), std::string::npos) << output.text();
}

// A Source whose entry is chunk-streamed and decoded block by block (residentsnc2=1).
class StreamedEntryData final : public SourceDataProvider {
public:
    StreamedEntryData(TestRegions& regions, const OpenContainer& container) : regions_(regions), c_(container) {}
    std::optional<ContainerSourceData> containerEntry(const std::filesystem::path& path, bool isMain, bool,
                                                      const samples::RiffWords&) override {
        ContainerSourceData data;
        data.formatTag = 1;
        data.channels = 2;
        data.rate = 48000;
        data.bits = 24;
        data.dataSize = c_.pcm.size();
        auto reader = samples::openContainerEntryStream(regions_, c_.file, c_.entry(path.string()), containerKey(),
                                                        isMain, {}, 0, 48000);
        data.reader = std::make_unique<Bytes>(std::move(reader));
        return data;
    }
    std::unique_ptr<SourceDataReader> waxReader(const std::filesystem::path&) override { return nullptr; }

private:
    struct Bytes final : SourceDataReader {
        explicit Bytes(std::unique_ptr<samples::SampleReader> r) : reader(std::move(r)) {}
        std::uint64_t dataOffset() const override { return 0; }
        std::uint64_t dataSize() const override { return reader->audioSize; }
        void readRange(std::uint64_t offset, std::uint64_t len, std::uint8_t* out) override {
            reader->readRange(offset, out, static_cast<std::size_t>(len));
        }
        samples::SampleReader* sampleReader() override { return reader.get(); }
        std::unique_ptr<samples::SampleReader> reader;
    };
    TestRegions& regions_;
    const OpenContainer& c_;
};

float expectedSample(const std::vector<std::uint8_t>& pcm, std::uint64_t frame, unsigned channel) {
    return decodePcm24Sample(pcm.data(), 2 * frame + channel, true);
}

struct Snc2SourceFixture : StreamFixture {
    fixtures::ScopedPageCache pages;
    std::vector<std::uint8_t> pcm = signalPcm(100000);
    OpenContainer container{{fixtures::buildCodedEntry("v/n.wav", pcm, containerKey())}, pcm};
    StreamedEntryData data{regions, container};

    std::shared_ptr<Source> makeSource() {
        pages.owner.loadFlags.residentSnc2 = true;
        pages.owner.setSourceDataProvider(&data);
        return std::make_shared<Source>("v/n.wav", true, false, false);
    }
};

TEST_F(Snc2SourceFixture, ABlockNotResidentReadsAsSilenceIsCountedAndRequestedThenPlays) {
    startStepped(0);
    regions.rules.headMainMs = 10;  // frames 0..479 pinned
    const auto source = makeSource();
    ASSERT_TRUE(source->snc2());
    RenderScope storage;
    auto readFrame = [&](std::uint64_t f, float& l, float& r) {
        RenderStatsScope pass(storage);
        source->readFrame(f, l, r);
    };
    float l = 1, r = 1;
    readFrame(100, l, r);  // pinned head
    EXPECT_EQ(l, expectedSample(pcm, 100, 0));
    EXPECT_EQ(r, expectedSample(pcm, 100, 1));
    const std::uint64_t far = 70000;
    readFrame(far, l, r);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
    readFrame(far + 1, l, r);  // same block, still missing: counted once
    EXPECT_EQ(pages.owner.counters.snc2BlockMisses.load(), 1u);
    EXPECT_GT(service.counters.misses.load(), 0u);
    EXPECT_GT(service.counters.urgent.load(), 0u);
    EXPECT_EQ(source->state(far / kPageFrames), PageState::Absent);  // no page is ever asked for
    while (service.serveOne()) {}
    readFrame(far + 2, l, r);
    EXPECT_EQ(l, expectedSample(pcm, far + 2, 0));
    EXPECT_EQ(r, expectedSample(pcm, far + 2, 1));
    for (std::uint64_t f = far; f < far + 256; ++f) {
        readFrame(f, l, r);
        ASSERT_EQ(l, expectedSample(pcm, f, 0)) << f;
    }
}

// A voice that finds its block's chunks missing reads the rest of the block in that pass as
// silence without asking again (a frame-by-frame reader would otherwise check and count the same
// chunks for every frame); a later pass asks again but counts no new miss; once the chunks are
// in, the block plays.
TEST_F(Snc2SourceFixture, AMissingBlockIsCheckedOncePerPassAndCountedOnce) {
    startStepped(0);
    regions.rules.headMainMs = 10;
    const auto source = makeSource();
    ASSERT_TRUE(source->snc2());
    RenderScope storage;
    const std::uint64_t far = 70000 / 256 * 256;
    auto readBlock = [&] {
        RenderStatsScope pass(storage);
        std::uint64_t silent = 0;
        for (std::uint64_t f = far; f < far + 256; ++f) {
            float l = 1, r = 1;
            source->readFrame(f, l, r);
            silent += l == 0.0f && r == 0.0f ? 1 : 0;
        }
        EXPECT_EQ(pass.record().lostReads[0][0], silent) << "every silent read is a lost one";
        return silent;
    };
    EXPECT_EQ(readBlock(), 256u);
    const std::uint64_t misses = service.counters.misses.load();
    EXPECT_GE(misses, 1u);
    EXPECT_LE(misses, 2u) << "the chunks of one block, once";
    EXPECT_EQ(pages.owner.counters.snc2BlockMisses.load(), 1u);
    EXPECT_EQ(readBlock(), 256u);
    EXPECT_EQ(service.counters.misses.load(), misses) << "the same missing block is no new miss";
    EXPECT_EQ(pages.owner.counters.snc2BlockMisses.load(), 1u);
    while (service.serveOne()) {}
    EXPECT_EQ(readBlock(), 0u);
    EXPECT_EQ(service.counters.misses.load(), misses);
}

// A chunk-streamed entry is read from its chunks' decoded blocks whether or not residentsnc2= is
// given: its Source loads no float page beside the chunks (the pinned chunks serve its head).
// snc2main=0 keeps the page path over the chunks.
TEST_F(Snc2SourceFixture, AChunkStreamedEntryHoldsNoPagesUnlessSnc2MainIsOff) {
    startStepped(0);
    regions.rules.headMainMs = 10;  // frames 0..479 pinned
    pages.owner.setSourceDataProvider(&data);
    struct Case {
        bool residentSnc2, snc2Main, decodedBlocks;
    };
    for (const Case c : {Case{false, true, true}, Case{true, true, true}, Case{false, false, false}}) {
        const std::string what =
            "residentsnc2=" + std::to_string(c.residentSnc2) + " snc2main=" + std::to_string(c.snc2Main);
        pages.owner.loadFlags.residentSnc2 = c.residentSnc2;
        reading.owner.readOptions.snc2Main = c.snc2Main;
        const std::uint64_t before = pages.owner.counters.committedPageBytes.load();
        const auto source = std::make_shared<Source>("v/n.wav", true, false, false);
        EXPECT_TRUE(source->streamedInChunks()) << what;
        EXPECT_EQ(source->snc2(), c.decodedBlocks) << what;
        // The page path loads page 0 at construction; the block path none.
        EXPECT_EQ(pages.owner.counters.committedPageBytes.load() - before, c.decodedBlocks ? 0u : kFloatPageBytes)
            << what;
        const std::uint64_t blocksBefore = reading.owner.snc2Ram.decodedBlocks.load();
        RenderScope storage;
        RenderStatsScope pass(storage);
        float l = 1, r = 1;
        source->readFrame(100, l, r);
        EXPECT_EQ(l, expectedSample(pcm, 100, 0)) << what;
        EXPECT_EQ(r, expectedSample(pcm, 100, 1)) << what;
        // The profile report's "snc2 direct decodes" counts the blocks the block path decoded.
        EXPECT_EQ(reading.owner.snc2Ram.decodedBlocks.load() - blocksBefore, c.decodedBlocks ? 1u : 0u) << what;
    }
}

// A layer about to be switched to (a tremulant's) is ready when the chunks of its next frames
// are: asking requests the missing ones without counting a miss.
TEST_F(Snc2SourceFixture, FramesReadyFollowsTheChunksAndAsksForTheMissingOnes) {
    startStepped(0);
    regions.rules.headMainMs = 10;
    const auto source = makeSource();
    ASSERT_TRUE(source->snc2());
    EXPECT_TRUE(source->framesReady(0, 400));
    EXPECT_FALSE(source->framesReady(70000, 70300));
    EXPECT_EQ(pages.owner.counters.snc2BlockMisses.load(), 0u);
    EXPECT_EQ(service.counters.misses.load(), 0u);
    EXPECT_GT(service.counters.urgent.load(), 0u);
    while (service.serveOne()) {}
    EXPECT_TRUE(source->framesReady(70000, 70300));
    EXPECT_TRUE(source->framesReady(pcm.size() / 6, pcm.size() / 6 + 10));  // past the end: nothing to read
}

// Render threads read blocks while workers load and a budget of a few chunks keeps evicting:
// every sample read is the recording's or silence, never a torn or freed chunk.
using StreamedEntryConcurrency = Snc2SourceFixture;

TEST_F(StreamedEntryConcurrency, Snc2SourceReadsTheRecordingOrSilenceUnderEviction) {
    ChunkIoSettings settings;
    settings.workers = 2;
    settings.budgetBytes = 6 * kChunkBytes;
    settings.graceMs = 0;
    clock.set(0);  // follow the steady clock
    service.start(settings);
    regions.rules.headMainMs = 0;
    const auto source = makeSource();
    ASSERT_TRUE(source->snc2());
    std::atomic<int> wrong{0}, real{0};
    std::atomic<bool> reading{true};
    std::atomic<int> doneReads{0};  // readers past their 6000 reads
    auto render = [&](unsigned seed) {
        RenderScope storage;
        std::uint64_t f = (seed * 7919u) % 90000;
        for (int i = 0; reading.load(); ++i) {
            if (i == 6000) doneReads.fetch_add(1);
            RenderStatsScope pass(storage);
            float l = 0, r = 0;
            source->readFrame(f, l, r);
            if (l != 0.0f || r != 0.0f) {
                real.fetch_add(1);
                if (l != expectedSample(pcm, f, 0) || r != expectedSample(pcm, f, 1)) wrong.fetch_add(1);
            }
            f = (f + 97 + seed * 256) % 100000;
            if (i % 64 == 0) std::this_thread::yield();
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 3; ++t) threads.emplace_back(render, t + 1);
    // 6000 reads each, and on until some read found its chunk loaded: on a loaded machine the
    // readers may finish before a worker has loaded one.
    sonnarius::fixtures::pollUntil([&] { return doneReads.load() == 3 && real.load() != 0; });
    reading.store(false);
    for (auto& t : threads) t.join();
    service.stop();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(real.load(), 0);
}

// Loading threads read ranges through chunks (claiming them like workers) while render threads
// check and request blocks and a budget of a few chunks keeps evicting: every range read is
// exact, and nothing reads freed or half-written memory.
TEST_F(StreamedEntryConcurrency, RangeReadsAndRenderChecksShareChunksUnderEviction) {
    ChunkIoSettings settings;
    settings.workers = 2;
    settings.budgetBytes = 4 * kChunkBytes;
    settings.graceMs = 1;
    clock.set(0);
    service.start(settings);
    regions.rules.headMainMs = 0;
    const auto reader = open(container, "v/n.wav", true);
    ChunkRegion& region = *regions.last;
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    auto loader = [&](unsigned seed) {
        std::vector<std::uint8_t> got(6 * 3000);
        for (int i = 0; i < 40; ++i) {
            const std::uint64_t frame = (seed * 7919u + static_cast<unsigned>(i) * 2311u) % (100000 - 3000);
            reader->readRange(6 * frame, got.data(), got.size());
            if (!std::equal(got.begin(), got.end(), pcm.begin() + static_cast<std::ptrdiff_t>(6 * frame)))
                wrong.fetch_add(1);
        }
    };
    auto render = [&] {
        Snc2ReadyMemo memo;
        alignas(32) float left[kDecodedBlockValues], right[kDecodedBlockValues];
        std::uint64_t frame = 0;
        while (!done.load()) {
            const unsigned token = region.beginRead();
            if (ensureSnc2BlocksCached(service, region, reader->tables, frame, frame + 256, memo, &region)) {
                samples::decodeSnc2Frames(reader->tables, reader->snc2Cipher(), frame, 256, left, right, nullptr,
                                          nullptr);
                if (left[3] != expectedSample(pcm, frame + 3, 0)) wrong.fetch_add(1);
            }
            region.endRead(token);
            frame = (frame + 256 * 37) % (99840);
        }
    };
    std::thread renderer(render);
    std::vector<std::thread> loaders;
    for (unsigned t = 0; t < 2; ++t) loaders.emplace_back(loader, t + 1);
    for (auto& t : loaders) t.join();
    done.store(true);
    renderer.join();
    service.stop();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace sonnarius::snstream
