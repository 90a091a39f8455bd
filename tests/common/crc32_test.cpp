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
