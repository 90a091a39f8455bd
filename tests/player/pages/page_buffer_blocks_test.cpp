// Buffers carved from shared blocks must behave as buffers of their own: each is zero when taken,
// keeps what is written into it when the rest of its block goes back, and is freed alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/page_memory.h"
#include "player/pages/page_buffer_blocks.h"
#include "player/pages/page_pool.h"

namespace sonnarius::snstream {
namespace {

TEST(PageBufferBlocks, EachBufferIsZeroKeepsItsBytesAndIsFreedAlone) {
    for (const std::size_t bytes : {kFloatPageBytes, kPcm24PageBytes}) {
        std::vector<std::uint8_t*> taken;
        {
            PageBufferBlocks blocks(bytes);
            // More than one block's worth, so that a second block is started and the first
            // block's buffers outlive the untaken rest of the second.
            for (int i = 0; i < 70; ++i) {
                auto* b = static_cast<std::uint8_t*>(blocks.take());
                ASSERT_NE(b, nullptr);
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 4096, 0u);
                const std::vector<std::uint8_t> zeros(bytes, 0);
                EXPECT_EQ(std::memcmp(b, zeros.data(), bytes), 0) << i;
                std::memset(b, i + 1, bytes);
                taken.push_back(b);
            }
        }  // the untaken rest goes back here
        for (std::size_t i = 0; i < taken.size(); i += 2) platform::freeBackedMemory(taken[i], bytes);
        for (std::size_t i = 1; i < taken.size(); i += 2) {
            EXPECT_EQ(taken[i][0], i + 1) << bytes << " buffer " << i;
            EXPECT_EQ(taken[i][bytes - 1], i + 1) << bytes << " buffer " << i;
            platform::freeBackedMemory(taken[i], bytes);
        }
    }
}

}  // namespace
}  // namespace sonnarius::snstream
