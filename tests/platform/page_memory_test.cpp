#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/page_memory.h"
#include "platform/reserved_range.h"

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

// A locked mapping (the player locks its memory where the system allows it) still gives pages back:
// they read as zeros afterwards, and populating a range makes it resident without changing it.
TEST(BackedMemory, DiscardWorksOnLockedPagesAndPopulatingKeepsTheBytes) {
    constexpr std::size_t kBytes = 16 * 4096;
    auto* memory = static_cast<std::uint8_t*>(allocateBackedMemory(kBytes));
    ASSERT_NE(memory, nullptr);
    std::memset(memory, 0x5A, kBytes);
    // Within the default lock limit of an ordinary user (8 MiB).
    if (::mlock(memory, kBytes) != 0) GTEST_SKIP() << "mlock refused: " << std::strerror(errno);
    discardBackedRange(memory, 4096, 2 * 4096);
    EXPECT_EQ(memory[4096], 0) << "the discarded page reads as zero";
    EXPECT_EQ(memory[3 * 4096 - 1], 0);
    EXPECT_EQ(memory[0], 0x5A) << "the page before it is kept";
    EXPECT_EQ(memory[3 * 4096], 0x5A) << "the page after it is kept";
    ::munlock(memory, kBytes);
    freeBackedMemory(memory, kBytes);

    void* fresh = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(fresh, MAP_FAILED);
    EXPECT_EQ(residentBytes(fresh, kBytes), 0u);
    static_cast<std::uint8_t*>(fresh)[100] = 7;
    ASSERT_TRUE(populateWritable(static_cast<std::uint8_t*>(fresh) + 50, kBytes - 100));
    EXPECT_EQ(residentBytes(fresh, kBytes), kBytes);
    EXPECT_EQ(static_cast<std::uint8_t*>(fresh)[100], 7);
    ::munmap(fresh, kBytes);
}

// A short page's buffer keeps only the system pages of its first part; the rest reads as zeros and
// takes no memory until it is written. Reserved large memory is aligned for huge pages and backed
// only where it is used.
TEST(BackedMemory, PartlyBackedAndReservedMemoryIsBackedOnlyWhereItIsUsed) {
    constexpr std::size_t kBytes = 0x20000;
    auto* part = static_cast<std::uint8_t*>(allocatePartlyBackedMemory(kBytes, 10000));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(part) % 4096, 0u);
    EXPECT_EQ(residentBytes(part, kBytes), 3u * 4096) << "the pages of the first 10,000 bytes";
    for (std::size_t i = 0; i < kBytes; i += 509) ASSERT_EQ(part[i], 0) << i;
    std::memset(part, 0xA5, kBytes);
    EXPECT_EQ(part[kBytes - 1], 0xA5);
    freeBackedMemory(part, kBytes);
    EXPECT_EQ(allocatePartlyBackedMemory(0, 0), nullptr);

    constexpr std::size_t kReserved = std::size_t(6) << 20;
    auto* reserved = static_cast<std::uint8_t*>(reserveLargeMemory(kReserved));
    ASSERT_NE(reserved, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(reserved) % (std::size_t(2) << 20), 0u);
    EXPECT_EQ(residentBytes(reserved, kReserved), 0u);
    reserved[kReserved - 1] = 7;
    EXPECT_EQ(reserved[0], 0);
    EXPECT_EQ(reserved[kReserved - 1], 7);
    freeBackedMemory(reserved, kReserved);
}
