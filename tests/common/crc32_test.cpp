/*
 * Checks crc32 against known checksums and against its own chaining, where the sum so far is
 * passed as the third argument.
 */
#include "common/crc32.h"

#include <gtest/gtest.h>

#include <string>

using namespace sonnarius;

TEST(Crc32, KnownChecksums) {
    struct Case {
        std::string bytes;
        std::uint32_t crc;
    };
    const Case cases[] = {
        {"", 0x00000000u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string(124, '\0'), 0x15D70E0Cu},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crc32(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()), c.crc) << c.bytes;
}

// A file read in pieces sums as one: each split of a text continues from the pieces before it.
TEST(Crc32, PiecesContinueFromTheCrcBeforeThem) {
    const std::string text = "The quick brown fox jumps over the lazy dog";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // Both ends are included, so each piece is empty once; at split 0 the first sum is 0, and
    // continuing from it must equal a fresh start.
    for (std::size_t split = 0; split <= text.size(); ++split) {
        const std::uint32_t first = crc32(bytes, split);
        EXPECT_EQ(crc32(bytes + split, text.size() - split, first), 0x414FA339u) << "split at " << split;
    }
}
