/*
 * Tests the life of a chunk region: chunks are claimed or pinned, filled from a byte source,
 * evicted, and their memory handed back. The source computes each byte from its offset, so
 * contents can be checked in place through the region's data pointer. Eviction and decommit are
 * separate steps: evict marks chunks absent and reports them as runs, and decommit later releases
 * the memory of a run, except for chunks asked for again, and refuses while a reader is inside.
 * Readers bracket their access with beginRead and endRead, handing back the token they were given.
 */
#include "player/pages/chunk_region.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "platform/reserved_range.h"
#include "tests/support/polling/poll.h"

namespace sonnarius::snstream {
namespace {

// The division term shifts the pattern every 977 bytes. Without it the bytes would repeat every
// 256 offsets, and data copied from a place 256 bytes off would still match. Offsets 0, 1 and 2
// give 0, 131 and 6.
std::uint8_t patternByte(std::uint64_t offset) {
    return static_cast<std::uint8_t>((offset * 131 + offset / 977) & 0xff);
}

// Block data whose every byte is known from its offset; chosen chunks fail to read.
class RegionPatternBytes : public ChunkByteSource {
public:
    bool readChunkBytes(std::uint64_t offset, std::uint8_t* destination, std::size_t length) override {
        // Failed attempts count too, so an unchanged counter proves that no read was even tried.
        ++reads;
        // The -1 keeps a range that ends exactly on a chunk boundary from touching the next chunk.
        // One failing chunk fails the whole read before any byte is written. The length must not
        // be 0.
        for (std::uint64_t chunk = offset / kChunkBytes; chunk <= (offset + length - 1) / kChunkBytes; ++chunk)
            if (failing.count(chunk) != 0) return false;
        for (std::size_t i = 0; i < length; ++i) destination[i] = patternByte(offset + i);
        return true;
    }
    std::set<std::uint64_t> failing;
    int reads = 0;
};

constexpr std::uint64_t kRegionSize = 5 * kChunkBytes + 1000;  // the last chunk is short

// Reads the region's memory directly, so the chunk must still be committed. The offsets count from
// the start of the region, which is why the tests comparing bytes pass 0 as init's second
// argument.
bool holdsPattern(const ChunkRegion& region, std::uint64_t chunk) {
    for (std::uint64_t i = 0; i < region.chunkLength(chunk); ++i) {
        const std::uint64_t offset = chunk * kChunkBytes + i;
        if (region.data()[offset] != patternByte(offset)) return false;
    }
    return true;
}

// Succeeds only from the absent state, so a resident or failed chunk cannot be claimed. A
// successful claim comes before each loadClaimed call here.
bool claim(ChunkRegion& region, std::uint32_t chunk) { return region.casState(chunk, kChunkAbsent, kChunkBusy); }

TEST(ChunkRegion, InitSizesTheChunksAndRefusesEmptyOrHugeEntries) {
    RegionPatternBytes bytes;
    ChunkRegion region;
    ASSERT_TRUE(region.init(&bytes, 37, kRegionSize, true));
    EXPECT_EQ(region.chunkCount(), 6u);
    EXPECT_EQ(region.chunkLength(4), kChunkBytes);
    EXPECT_EQ(region.chunkLength(5), 1000u);
    EXPECT_EQ(region.chunkLength(6), 0u);
    // Init reserves address space without committing any of it; memory arrives with the loads.
    EXPECT_EQ(platform::residentBytes(region.data(), kRegionSize), 0u);
    EXPECT_FALSE(region.init(&bytes, 0, kRegionSize, true)) << "a region is initialised once";

    ChunkRegion empty, huge;
    EXPECT_FALSE(empty.init(&bytes, 0, 0, false));
    // 0x100000000 is 2^32 bytes, one more than a 32-bit size can hold.
    EXPECT_FALSE(huge.init(&bytes, 0, 0x100000000ULL, false));
}

TEST(ChunkRegion, PinnedRangeLoadsItsChunksAndSurvivesEviction) {
    RegionPatternBytes bytes;
    ChunkRegion region;
    ASSERT_TRUE(region.init(&bytes, 0, kRegionSize, true));
    // The end is exclusive: the last byte asked for is at 2 * kChunkBytes, the first byte of chunk
    // 2. Without the +1 chunk 2 would stay absent.
    ASSERT_TRUE(region.loadRange(kChunkBytes + 5, 2 * kChunkBytes + 1));  // chunks 1 and 2
    // An end past the region is cut to its size instead of failing the load.
    ASSERT_TRUE(region.loadRange(kRegionSize - 10, kRegionSize + 500));   // the short last chunk
    EXPECT_EQ(region.pinnedBytes(), 2 * kChunkBytes + 1000);
    for (std::uint32_t chunk : {1u, 2u, 5u}) {
        EXPECT_EQ(region.state(chunk), kChunkResident) << chunk;
        EXPECT_TRUE(holdsPattern(region, chunk)) << chunk;
    }
    EXPECT_EQ(region.state(0), kChunkAbsent);
    // The decoder may read a little past the last block: that slack is committed too.
    EXPECT_EQ(region.data()[kRegionSize + kChunkReadSlack - 1], 0);

    std::vector<ChunkRun> runs;
    EXPECT_EQ(region.evict(runs), 0u);
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(region.resident({1, 2}));
}

TEST(ChunkRegion, EvictionRunsAndDecommitReturnTheMemory) {
    RegionPatternBytes bytes;
    ChunkRegion region;
    ASSERT_TRUE(region.init(&bytes, 0, kRegionSize, false));
    ASSERT_TRUE(region.loadRange(2 * kChunkBytes, 3 * kChunkBytes));  // pin chunk 2
    for (std::uint32_t chunk : {0u, 1u, 3u, 4u, 5u}) {
        ASSERT_TRUE(claim(region, chunk));
        ASSERT_EQ(region.loadClaimed({chunk, chunk}, false), region.chunkLength(chunk));
    }
    const std::size_t before = platform::residentBytes(region.data(), kRegionSize);
    // The five full chunks count in full, while the 1000 bytes of the last chunk still occupy one
    // whole commit granule.
    EXPECT_EQ(before, 5 * kChunkBytes + platform::kCommitGranule);

    const std::uint32_t epoch = region.evictionEpoch();
    std::vector<ChunkRun> runs;
    // Chunks 0, 1, 3 and 4 are full and chunk 5 adds 1000 bytes; the pinned chunk 2 is left out.
    EXPECT_EQ(region.evict(runs), 4 * kChunkBytes + 1000);
    EXPECT_NE(region.evictionEpoch(), epoch);
    ASSERT_EQ(runs.size(), 2u);  // the pin splits the runs
    EXPECT_EQ(runs[0].first, 0u);
    EXPECT_EQ(runs[0].last, 1u);
    EXPECT_EQ(runs[1].first, 3u);
    EXPECT_EQ(runs[1].last, 5u);
    // Evicted but not yet decommitted: the memory is still held.
    EXPECT_EQ(platform::residentBytes(region.data(), kRegionSize), before);

    // Chunk 4 is asked for again before its run is decommitted: it keeps its memory.
    ASSERT_TRUE(region.casState(4, kChunkAbsent, kChunkPrefetch));
    for (const ChunkRun& run : runs) EXPECT_TRUE(region.decommit(run));
    // Chunks 2 and 4 remain. Decommit reports success for the run 3 to 5 although it skips chunk 4
    // in the middle.
    EXPECT_EQ(platform::residentBytes(region.data(), kRegionSize), 2 * kChunkBytes);
    EXPECT_EQ(region.state(4), kChunkPrefetch);
    EXPECT_EQ(region.state(3), kChunkAbsent);
    EXPECT_TRUE(holdsPattern(region, 2));
}

TEST(ChunkRegion, DecommitWaitsWhileAReaderIsInside) {
    RegionPatternBytes bytes;
    ChunkRegion region;
    ASSERT_TRUE(region.init(&bytes, 0, kRegionSize, false));
    ASSERT_TRUE(claim(region, 0));
    ASSERT_NE(region.loadClaimed({0, 0}, false), 0u);
    std::vector<ChunkRun> runs;
    region.evict(runs);
    ASSERT_EQ(runs.size(), 1u);

    const unsigned token = region.beginRead();
    // A refused decommit leaves the run valid, so the caller can try the same run again once the
    // reader has left.
    EXPECT_FALSE(region.decommit(runs[0]));
    EXPECT_EQ(region.state(0), kChunkAbsent);
    EXPECT_TRUE(holdsPattern(region, 0)) << "the reader still sees its bytes";
    region.endRead(token);
    EXPECT_TRUE(region.decommit(runs[0]));
    EXPECT_EQ(platform::residentBytes(region.data(), kRegionSize), 0u);
}

TEST(ChunkRegion, AWorkerWaitsOnlyForReadersThatEnteredBeforeItsClaim) {
    RegionPatternBytes bytes;
    ChunkRegion region;
    ASSERT_TRUE(region.init(&bytes, 0, kRegionSize, false));
    const unsigned early = region.beginRead();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        region.waitForEarlierReaders();
        done.store(true);
    });
    // Readers arriving once the worker has claimed see the claim (a reader phase of its own); they
    // neither wait nor are waited for. Until then a reader would count as an early one.
    unsigned late = early;
    sonnarius::fixtures::pollUntil([&] {
        // A reader that still gets the early token must leave at once, or the worker would have to
        // wait for it as well. The first reader with a different token stays inside.
        late = region.beginRead();
        if (late != early) return true;
        region.endRead(late);
        return false;
    });
    // An expectation rather than an assertion: returning here would destroy a joinable thread and
    // end the process.
    EXPECT_NE(late, early) << "the worker never claimed";
    EXPECT_FALSE(done.load()) << "the worker went on while an earlier reader was inside";
    region.endRead(early);
    // The late reader is still inside, so the join returns only if the worker does not wait for
    // it.
    worker.join();
    EXPECT_TRUE(done.load());
    // If the poll gave up, its last reader has already left and must not be ended twice.
    if (late != early) region.endRead(late);
}

TEST(ChunkRegion, FailedReadMarksTheChunkFailedAndHandsOutNothing) {
    RegionPatternBytes bytes;
    bytes.failing = {3};
    ChunkRegion region;
    ASSERT_TRUE(region.init(&bytes, 0, kRegionSize, true));
    // The range covers chunks 2, 3 and 4. The failure of chunk 3 fails the call, yet its
    // neighbours are still loaded.
    EXPECT_FALSE(region.loadRange(2 * kChunkBytes, 4 * kChunkBytes + 1));
    EXPECT_EQ(region.state(2), kChunkResident);
    EXPECT_EQ(region.state(3), kChunkFailed);
    EXPECT_EQ(region.state(4), kChunkResident);
    EXPECT_FALSE(region.resident({2, 4}));
    EXPECT_EQ(region.failedChunks(), 1u);
    EXPECT_EQ(platform::residentBytes(region.data() + 3 * kChunkBytes, kChunkBytes), 0u);

    // A failed chunk is not loaded again: neither by a pin nor by a claim from absent.
    const int reads = bytes.reads;
    EXPECT_FALSE(region.loadRange(3 * kChunkBytes, 3 * kChunkBytes + 1));
    EXPECT_FALSE(claim(region, 3));
    EXPECT_EQ(bytes.reads, reads);
}

TEST(ChunkRegion, ASynchronousLoadLeavesADemandLoadedChunkAsItIs) {
    RegionPatternBytes bytes;
    ChunkRegion region;
    ASSERT_TRUE(region.init(&bytes, 0, kRegionSize, true));
    ASSERT_TRUE(claim(region, 1));
    ASSERT_NE(region.loadClaimed({1, 1}, false), 0u);
    const int reads = bytes.reads;
    // The call succeeds because the bytes are already there, but it neither reads them again nor
    // turns the chunk into a pinned one.
    ASSERT_TRUE(region.loadRange(kChunkBytes, 2 * kChunkBytes));
    EXPECT_EQ(bytes.reads, reads);
    EXPECT_FALSE(region.pinned(1)) << "its bytes stay counted by the service, so it stays evictable";
    EXPECT_EQ(region.pinnedBytes(), 0u);
}

}  // namespace
}  // namespace sonnarius::snstream
