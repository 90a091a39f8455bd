/*
 * Takes address ranges through reserve, commit, decommit and release, and compares residentBytes
 * before and after to tell address space that is merely reserved from memory that is really
 * backed.
 */
#include "platform/reserved_range.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace sonnarius::platform {
namespace {

constexpr std::size_t kRange = 64 * kCommitGranule;

TEST(ReservedRange, ReservingBacksNothingAndCommittingBacksOnlyWhatIsWritten) {
    auto* base = static_cast<std::uint8_t*>(reserveAddressRange(kRange));
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(residentBytes(base, kRange), 0u);
    ASSERT_TRUE(commitRange(base + 4 * kCommitGranule, 3 * kCommitGranule));
    std::memset(base + 4 * kCommitGranule, 0x5a, 3 * kCommitGranule);
    // Only granules 4 to 6 were written, so the other 61 of the 64 must not count.
    EXPECT_EQ(residentBytes(base, kRange), 3 * kCommitGranule);
    releaseAddressRange(base, kRange);
}

TEST(ReservedRange, DecommitReturnsTheMemoryAndRecommitReadsZeros) {
    auto* base = static_cast<std::uint8_t*>(reserveAddressRange(kRange));
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(commitRange(base, kRange));
    // Committing alone backs nothing, so every page is written to give the later drop a full
    // starting count.
    std::memset(base, 0xa5, kRange);
    ASSERT_EQ(residentBytes(base, kRange), kRange);

    // A partial last page is raised to the whole page, as chunk tails are.
    ASSERT_TRUE(decommitRange(base + 8 * kCommitGranule, 16 * kCommitGranule - 100));
    // The request ends 100 bytes short of granule 24, so granules 8 to 23 go and 48 stay resident.
    EXPECT_EQ(residentBytes(base, kRange), kRange - 16 * kCommitGranule);
    EXPECT_EQ(base[8 * kCommitGranule - 1], 0xa5);
    EXPECT_EQ(base[24 * kCommitGranule], 0xa5);

    ASSERT_TRUE(commitRange(base + 8 * kCommitGranule, 16 * kCommitGranule));
    EXPECT_EQ(base[8 * kCommitGranule], 0);
    EXPECT_EQ(base[24 * kCommitGranule - 1], 0);
    releaseAddressRange(base, kRange);
}

TEST(ReservedRange, DecommittedMemoryIsInaccessible) {
    auto* base = static_cast<std::uint8_t*>(reserveAddressRange(kRange));
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(commitRange(base, kCommitGranule));
    base[0] = 1;
    ASSERT_TRUE(decommitRange(base, kCommitGranule));
    // The write runs in a child process, so the parent survives to release the range.
    EXPECT_DEATH({ base[0] = 2; }, "");
    releaseAddressRange(base, kRange);
}

TEST(ReservedRange, EmptyAndZeroSizesAreHarmless) {
    // The null from an empty reservation can go through the other calls with size 0.
    EXPECT_EQ(reserveAddressRange(0), nullptr);
    releaseAddressRange(nullptr, 0);
    EXPECT_TRUE(commitRange(nullptr, 0));
    EXPECT_TRUE(decommitRange(nullptr, 0));
}

}  // namespace
}  // namespace sonnarius::platform
