#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "player/pages/chunk_ring.h"
#include "player/pages/request_ring.h"

// The rings' cells start as zero pages and keep each cell's sequence less its index: a fresh ring
// is empty, takes as many requests as it has cells, refuses the next, and gives them back in order
// lap after lap, the cells' sequences wrapping as they go.
namespace sonnarius::snstream {
namespace {

TEST(RingLaps, AChunkRingTakesItsCellsRefusesTheNextAndGivesThemBackInOrderLapAfterLap) {
    ChunkRing ring(8);
    ChunkRequest request;
    EXPECT_FALSE(ring.pop(request)) << "a fresh ring is empty";
    std::uint32_t next = 0, expected = 0;
    for (int lap = 0; lap < 5; ++lap) {
        SCOPED_TRACE(lap);
        // Each lap starts where the last one left the positions, a part of a lap off the cells' start.
        for (int i = 0; i < 8; ++i) ASSERT_TRUE(ring.push({nullptr, next++}));
        EXPECT_FALSE(ring.push({nullptr, next})) << "the ninth request of a full ring";
        for (int i = 0; i < 8 - lap; ++i) {
            ASSERT_TRUE(ring.pop(request));
            EXPECT_EQ(request.chunk, expected++);
        }
        for (int i = 0; i < 8 - lap; ++i) ASSERT_TRUE(ring.push({nullptr, next++}));
        for (int i = 0; i < 8; ++i) {
            ASSERT_TRUE(ring.pop(request));
            EXPECT_EQ(request.chunk, expected++);
        }
        EXPECT_FALSE(ring.pop(request)) << "emptied";
    }
}

TEST(RingLaps, TheRequestRingGivesItsRequestsBackInOrderOverTwoLaps) {
    auto ring = std::make_unique<SourceRequestRing>();
    Source* source = nullptr;
    std::uint64_t page = 0;
    EXPECT_FALSE(ring->pop(source, page)) << "a fresh ring is empty";
    std::uint64_t next = 0, expected = 0;
    for (int round = 0; round < 3; ++round) {
        for (std::uint64_t i = 0; i < kRequestRingCells * 3 / 4; ++i) ASSERT_TRUE(ring->push(nullptr, next++));
        for (std::uint64_t i = 0; i < kRequestRingCells * 3 / 4; ++i) {
            ASSERT_TRUE(ring->pop(source, page));
            ASSERT_EQ(page, expected++);
        }
        EXPECT_FALSE(ring->pop(source, page));
    }
    EXPECT_EQ(ring->drops(), 0u);
}

}  // namespace
}  // namespace sonnarius::snstream
