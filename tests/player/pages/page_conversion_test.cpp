/*
 * Loads one page of a two-channel recording from bytes made up here and compares every float in it
 * with what decodePcm24Sample gives for the same three bytes, so that the two conversions cannot
 * drift apart.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/support/pages/stream_test_env.h"

using namespace sonnarius::snstream;
using sonnarius::fixtures::WavSpec;
using sonnarius::snstream::testing::StreamTestEnv;

// A float page holds exactly what the per-sample decoder reads from the stored bytes: random
// samples, both extremes, -1 and 0, up to the last sample of the page.
TEST(SourcePages, FloatPageMatchesTheStoredSamplesBitForBit) {
    StreamTestEnv env;
    WavSpec spec;
    spec.frames = 2 * kPageFrames;
    auto s = env.make(env.wav("Main/a.wav", spec), true);
    std::vector<std::uint8_t> bytes(kPageFrames * 2 * 3);
    std::mt19937 rng(7);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    const std::uint32_t special[] = {0x7FFFFF, 0x800000, 0xFFFFFF, 0x000000, 0x000001};
    // Each pattern goes in low byte first at sample k and again k samples before the last, so
    // 0x800000 is stored as 00 00 80 at both places.
    for (std::size_t k = 0; k < std::size(special); ++k)
        for (std::size_t at : {k, bytes.size() / 3 - 1 - k})
            for (int i = 0; i < 3; ++i)
                bytes[3 * at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(special[k] >> (8 * i));
    ASSERT_TRUE(s->casState(1, PageState::Absent, PageState::Queued));
    ASSERT_TRUE(s->loadPage(1, bytes.data()));
    const auto* page = static_cast<const float*>(s->pageData(1));
    ASSERT_NE(page, nullptr);
    for (std::size_t i = 0; i < bytes.size() / 3; ++i)
        ASSERT_EQ(page[i], decodePcm24Sample(bytes.data(), i, true)) << i;
    // Fixed values catch an error both conversions might share: 0x7FFFFF is 8388607 and 0x800000
    // is -8388608, each divided by 8388608.
    EXPECT_EQ(page[0], 8388607.0f / 8388608.0f);
    EXPECT_EQ(page[1], -1.0f);
    EXPECT_EQ(page[bytes.size() / 3 - 1], 8388607.0f / 8388608.0f);
    EXPECT_EQ(page[bytes.size() / 3 - 2], -1.0f);
}
