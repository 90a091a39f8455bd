/*
 * Asks whether the blocks behind a range of frames are loaded, using a chunk service without
 * workers and a source of zeros. The tables turn frames into byte offsets and those into chunks;
 * missing chunks are requested, and they arrive when the test calls serveOne. Several tests change
 * a chunk's state directly, so that an answer from the memo can be told from a real look at the
 * region. The clock is set by hand, because the memo's age, the retry time and the interval
 * between test drops all depend on it.
 */
#include "player/pages/chunk_ready_memo.h"

#include <gtest/gtest.h>

#include "tests/support/pages/manual_stream_clock.h"

namespace sonnarius::snstream {
namespace {

constexpr unsigned kWidth = 24;  // every block 774 bytes
// Six groups of 2048 frames and 16 slots each make 12,288 frames and 96 blocks, or 74,304 bytes of
// payload.
constexpr std::uint64_t kGroups = 6;

// Blocks lie back to back in slot order: slot 15 starts at 11,610 and ends at 12,384, where slot
// 16 begins. The tests' chunk numbers follow from this layout.
Snc2Tables orderedTables() {
    Snc2Tables tables;
    tables.frames = kGroups * kSnc2GroupFrames;
    const std::uint64_t slots = kGroups * kSnc2SlotsPerGroup;
    tables.descriptors.assign(slots, static_cast<std::uint8_t>(kWidth));
    for (std::uint64_t slot = 0; slot < slots; ++slot)
        tables.offsets.push_back(static_cast<std::uint32_t>(slot * snc2BlockBytes(kWidth)));
    tables.payloadSize = slots * snc2BlockBytes(kWidth);
    return tables;
}

// The content does not matter here, because the tests look at chunk states and counters and never
// decode a block.
class ZeroBytes : public ChunkByteSource {
public:
    bool readChunkBytes(std::uint64_t, std::uint8_t* destination, std::size_t length) override {
        std::fill(destination, destination + length, 0);
        return true;
    }
};

struct MemoFixture : ::testing::Test {
    MemoFixture() {
        ChunkIoSettings settings;
        settings.workers = 0;
        service.start(settings);
        auto owned = std::make_unique<ChunkRegion>();
        EXPECT_TRUE(owned->init(&bytes, 0, tables.payloadSize, true));
        region = &service.registerRegion(std::move(owned));
        // Read-ahead is off, so a chunk changes state only because a test's own frames need it.
        region->aheadChunks.store(0);
    }
    void serveAll() {
        while (service.serveOne()) {}
    }
    fixtures::ManualStreamClock clock{5000};
    ChunkIoService service{&clock};
    ZeroBytes bytes;
    Snc2Tables tables = orderedTables();
    ChunkRegion* region = nullptr;
};

TEST(Snc2BlockOrder, OrderedTablesPassAndSwappedOrOverlappingBlocksDoNot) {
    Snc2Tables tables = orderedTables();
    EXPECT_TRUE(snc2BlocksInOrder(tables));
    // Slot 3 now starts at 30,960 and slot 40 at 2,322, so the offsets no longer rise.
    std::swap(tables.offsets[3], tables.offsets[40]);
    EXPECT_FALSE(snc2BlocksInOrder(tables));
    tables = orderedTables();
    // Slot 5 now starts at 3,860 while slot 4 ends at 3,870. The offsets still rise, so this is
    // caught only by taking block lengths into account.
    tables.offsets[5] -= 10;
    EXPECT_FALSE(snc2BlocksInOrder(tables));
}

// A false answer has already requested what is missing, so the caller has only to ask again later.
// The output argument gives the last chunk that the frames need.
TEST_F(MemoFixture, MissingBlocksAreRequestedAndReadyOnceLoaded) {
    std::uint64_t last = 0;
    EXPECT_FALSE(ensureSnc2Blocks(service, *region, tables, 0, 256, &last));
    EXPECT_EQ(last, 0u);
    EXPECT_EQ(region->state(0), kChunkUrgent);
    EXPECT_EQ(region->state(1), kChunkAbsent);
    serveAll();
    EXPECT_TRUE(ensureSnc2Blocks(service, *region, tables, 0, 256));
    // The second group's blocks start at 12,384 and its right channel reaches into chunk 1.
    EXPECT_FALSE(ensureSnc2Blocks(service, *region, tables, 2048, 2304, &last));
    EXPECT_EQ(last, 1u);
}

// There are no blocks past the last frame, so there is nothing to wait for. Answering false would
// keep a caller waiting for ever.
TEST_F(MemoFixture, FramesOutsideTheTablesAreReadyWithoutARequest) {
    EXPECT_TRUE(ensureSnc2Blocks(service, *region, tables, tables.frames + 10, tables.frames + 300));
    EXPECT_EQ(service.counters.req.load(), 0u);
}

TEST_F(MemoFixture, MemoAnswersWithinItsFramesTimeAndEpochOnly) {
    ASSERT_TRUE(service.requestChunk(*region, 0, true));
    serveAll();
    Snc2ReadyMemo memo;
    const int key = 0;
    ASSERT_TRUE(ensureSnc2BlocksCached(service, *region, tables, 0, 256, memo, &key));
    EXPECT_EQ(memo.endFrame, 2048u) << "every frame of the first group has its blocks in chunk 0";

    // Take the chunk away behind the memo's back: a memo answer does not look.
    ASSERT_TRUE(region->casState(0, kChunkResident, kChunkAbsent));
    // These frames end exactly at the memo's endFrame, which is exclusive, so they are still
    // covered.
    EXPECT_TRUE(ensureSnc2BlocksCached(service, *region, tables, 1792, 2048, memo, &key));
    // Going past endFrame forces a real look, which finds chunk 0 gone. The failure also clears
    // the memo, so it cannot go on answering for the earlier frames.
    EXPECT_FALSE(ensureSnc2BlocksCached(service, *region, tables, 2048, 2304, memo, &key)) << "beyond its frames";
    EXPECT_EQ(memo.key, nullptr);

    // The failed look may have left chunk 0 urgent, or absent if the retry time held its request
    // back, as the clock has not moved. Either state is turned into resident by hand.
    ASSERT_TRUE(region->casState(0, kChunkUrgent, kChunkResident) || region->casState(0, kChunkAbsent, kChunkResident));
    ASSERT_TRUE(ensureSnc2BlocksCached(service, *region, tables, 0, 256, memo, &key));
    // Holds the same value as key at another address: the memo tells entries apart by pointer.
    const int otherKey = 0;
    ASSERT_TRUE(region->casState(0, kChunkResident, kChunkAbsent));
    EXPECT_FALSE(ensureSnc2BlocksCached(service, *region, tables, 0, 256, memo, &otherKey)) << "another entry";

    ASSERT_TRUE(region->casState(0, kChunkUrgent, kChunkResident) || region->casState(0, kChunkAbsent, kChunkResident));
    ASSERT_TRUE(ensureSnc2BlocksCached(service, *region, tables, 0, 256, memo, &key));
    // At an age of exactly kReadyMemoMs the memo no longer counts, so the missing chunk is
    // noticed.
    clock.set(clock.nowMs() + kReadyMemoMs);
    ASSERT_TRUE(region->casState(0, kChunkResident, kChunkAbsent));
    EXPECT_FALSE(ensureSnc2BlocksCached(service, *region, tables, 0, 256, memo, &key)) << "too old";
}

// Key, frames and time would all still match here. Unlike the plain state change in the test
// above, evict also moves the region's epoch on, and that is what voids the memo.
TEST_F(MemoFixture, AnEvictionVoidsTheMemo) {
    ASSERT_TRUE(service.requestChunk(*region, 0, true));
    serveAll();
    Snc2ReadyMemo memo;
    const int key = 0;
    ASSERT_TRUE(ensureSnc2BlocksCached(service, *region, tables, 0, 256, memo, &key));
    std::vector<ChunkRun> runs;
    ASSERT_NE(region->evict(runs), 0u);
    EXPECT_FALSE(ensureSnc2BlocksCached(service, *region, tables, 0, 256, memo, &key));
}

TEST_F(MemoFixture, LoopPrefetchAsksUrgentlyForWhatIsMissingWithinTheFrames) {
    ASSERT_TRUE(service.requestChunk(*region, 1, false));
    // Frame 2048 begins in chunk 0, so the range covers the whole region, and its end is cut to
    // the last frame. Chunk 1 is raised from prefetch to urgent but not counted as newly asked
    // for.
    prefetchSnc2Blocks(service, *region, tables, 2048, tables.frames + 5000);
    EXPECT_EQ(service.counters.loopPfCalls.load(), 1u);
    EXPECT_EQ(service.counters.loopPf.load(), region->chunkCount() - 1) << "chunk 1 was on its way already";
    for (std::uint64_t chunk = 0; chunk < region->chunkCount(); ++chunk)
        EXPECT_EQ(region->state(chunk), kChunkUrgent) << chunk;
    prefetchSnc2Blocks(service, *region, tables, tables.frames, tables.frames + 10);
    EXPECT_EQ(service.counters.loopPfCalls.load(), 1u) << "nothing to prefetch past the end";
}

// streamtestdrop=1: loop prefetch first drops what is resident of its range (at most every
// 1500 ms per region), taking it out of the budget's count, then asks for it again.
TEST(Snc2TestDrop, LoopPrefetchDropsResidentChunksAtMostEveryOneAndAHalfSeconds) {
    fixtures::ManualStreamClock clock{5000};
    ChunkIoService service{&clock};
    ChunkIoSettings settings;
    settings.workers = 0;
    settings.testDrop = true;
    service.start(settings);
    ZeroBytes bytes;
    const Snc2Tables tables = orderedTables();
    auto owned = std::make_unique<ChunkRegion>();
    ASSERT_TRUE(owned->init(&bytes, 0, tables.payloadSize, true));
    ChunkRegion& region = service.registerRegion(std::move(owned));
    region.loadRange(0, kChunkBytes);  // chunk 0 pinned: never dropped
    for (std::uint64_t chunk = 1; chunk < region.chunkCount(); ++chunk) service.requestChunk(region, chunk, true);
    while (service.serveOne()) {}
    const std::int64_t committed = service.committedBytes();
    ASSERT_GT(committed, 0);
    clock.set(5100);  // past the retry time of the loads' requests
    prefetchSnc2Blocks(service, region, tables, 0, tables.frames);
    EXPECT_EQ(service.counters.testDrops.load(), region.chunkCount() - 1);
    // The pinned chunk 0 is still resident yet adds nothing to this figure: the budget counts the
    // chunks loaded through requests.
    EXPECT_EQ(service.committedBytes(), 0);
    EXPECT_EQ(region.state(0), kChunkResident);
    EXPECT_EQ(region.state(1), kChunkUrgent) << "dropped, then asked for again";
    while (service.serveOne()) {}
    // The drop was at 5100, so 6000 is 900 ms later and 6700 is 1600 ms later. The call in between
    // must not restart the interval, or 6700 would come too early for the second drop.
    clock.set(6000);
    prefetchSnc2Blocks(service, region, tables, 0, tables.frames);
    EXPECT_EQ(service.committedBytes(), committed) << "within 1500 ms nothing is dropped";
    clock.set(6700);
    prefetchSnc2Blocks(service, region, tables, 0, tables.frames);
    EXPECT_EQ(service.counters.testDrops.load(), 2 * (region.chunkCount() - 1));
}

}  // namespace
}  // namespace sonnarius::snstream
