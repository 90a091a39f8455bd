// Page buffers whose tail a short page gave back go to short pages again, so a whole page does
// not fault its way through memory that was returned to the system.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/page_memory.h"
#include "platform/reserved_range.h"
#include "player/pages/page_buffer_blocks.h"
#include "player/pages/page_pool.h"

namespace sonnarius::snstream {
namespace {

constexpr std::size_t kWhole = kFloatPageBytes;

// A buffer of the pool written through its first `backed` bytes, its tail given back.
void* trimmedBuffer(PagePool& pool, std::size_t backed) {
    void* b = pool.acquire();
    std::memset(b, 1, backed);
    if (backed < kWhole) platform::discardBackedRange(b, backed, kWhole - backed);
    return b;
}

TEST(PagePoolReuse, ShortPagesTakeTrimmedBuffersAndWholePagesWholeOnes) {
    const bool recycle = true;
    PagePool pool(kWhole, recycle);
    void* whole = trimmedBuffer(pool, kWhole);
    void* small = trimmedBuffer(pool, 8192);
    void* middle = trimmedBuffer(pool, 65536);
    pool.release(whole, kWhole);
    pool.release(small, 8192);
    pool.release(middle, 65536);
    EXPECT_EQ(pool.allocated(), 3u);

    struct Case {
        std::size_t wanted;
        void* expected;
    };
    const Case cases[] = {
        {kWhole, whole},  // whole page: the buffer still backed throughout
        {5000, small},    // the smallest that reaches far enough
        {40000, middle},  // 8 KiB does not reach, 64 KiB does
        {kWhole, whole},  //
        {kWhole - 1, whole},
    };
    for (const Case& c : cases) {
        void* got = pool.acquireFor(c.wanted);
        EXPECT_EQ(got, c.expected) << c.wanted;
        pool.release(got, c.expected == whole ? kWhole : c.expected == small ? 8192 : 65536);
    }
    EXPECT_GE(platform::residentBytes(whole, kWhole), kWhole) << "the whole buffer was never trimmed";

    // With only trimmed buffers left, a whole page takes the one backed furthest rather than
    // allocating.
    void* w = pool.acquireFor(kWhole);
    EXPECT_EQ(w, whole);
    void* next = pool.acquireFor(kWhole);
    EXPECT_EQ(next, middle);
    EXPECT_EQ(pool.allocated(), 3u);
    pool.release(w);
    pool.release(next, 65536);
}

// A pool's end gives back the buffers side by side together, and only its own: a buffer between
// two of them that the pool never held stays mapped with its bytes.
TEST(PagePoolReuse, ItsEndFreesItsBuffersAndNothingBesideThem) {
    const auto mapped = [](const void* b) {
        unsigned char v[kWhole / 4096];
        return ::mincore(const_cast<void*>(b), kWhole, v) == 0;
    };
    std::vector<std::uint8_t*> carved;
    void* alone = nullptr;
    {
        const bool recycle = true;
        PagePool pool(kWhole, recycle);
        PageBufferBlocks blocks(kWhole);
        for (int i = 0; i < 5; ++i) carved.push_back(static_cast<std::uint8_t*>(blocks.take()));
        alone = pool.acquire();
        for (int i : {0, 1, 3, 4}) pool.release(carved[static_cast<std::size_t>(i)]);
        pool.release(alone);
        std::memset(carved[2], 9, kWhole);
        blocks.finish();
    }
    for (int i : {0, 1, 3, 4}) EXPECT_FALSE(mapped(carved[static_cast<std::size_t>(i)])) << i;
    EXPECT_FALSE(mapped(alone));
    ASSERT_TRUE(mapped(carved[2]));
    EXPECT_EQ(carved[2][0], 9);
    EXPECT_EQ(carved[2][kWhole - 1], 9);
    platform::freeBackedMemory(carved[2], kWhole);
}

}  // namespace
}  // namespace sonnarius::snstream
