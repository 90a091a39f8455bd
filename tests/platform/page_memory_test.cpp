#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/page_memory.h"

using namespace sonnarius::platform;

TEST(BackedMemory, ComesZeroedAlignedAndWritableAndGoesBack) {
    for (std::size_t bytes : {std::size_t{1}, std::size_t{0x18000}, std::size_t{0x20000}}) {
        auto* memory = static_cast<std::uint8_t*>(allocateBackedMemory(bytes));
        ASSERT_NE(memory, nullptr) << bytes;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % 4096, 0u) << bytes;
        for (std::size_t i = 0; i < bytes; i += 509) ASSERT_EQ(memory[i], 0) << bytes << " at " << i;
        EXPECT_EQ(memory[bytes - 1], 0);
        std::memset(memory, 0xA5, bytes);
        EXPECT_EQ(memory[bytes - 1], 0xA5);
        freeBackedMemory(memory, bytes);
    }
    EXPECT_EQ(allocateBackedMemory(0), nullptr);
    freeBackedMemory(nullptr, 4096);  // ignored
}
