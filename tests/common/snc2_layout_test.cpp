// The coded entry laid out straight from the encoder's stream is the entry the tables give.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/snc2_encoder.h"
#include "common/snpcm_entry.h"

using namespace sonnarius;

TEST(Snc2Layout, TheStreamLayoutEqualsTheTableLayoutForEveryLength) {
    Snc2Encoded reused;
    for (std::size_t frames : {5000u, 0u, 1u, 255u, 2049u, 256u, 2048u}) {
        std::vector<std::int32_t> left(frames), right(frames);
        std::uint32_t x = 7;
        for (std::size_t i = 0; i < frames; ++i) {
            x = x * 1103515245u + 12345u;
            // Quiet stretches and loud ones, so that block widths differ.
            const int shift = (i / 700) % 2 == 0 ? 20 : 10;
            left[i] = static_cast<std::int32_t>(x >> 8) >> shift;
            right[i] = -left[i] / 3;
        }
        const Snc2Encoded fresh = encodeSnc2Stereo(left, right);
        encodeSnc2StereoInto(left, right, reused);  // after longer streams: the same result
        EXPECT_EQ(reused.bytes, fresh.bytes) << frames;
        EXPECT_EQ(reused.groupOffsets, fresh.groupOffsets) << frames;
        EXPECT_EQ(serializeP2S1Entry(fresh), serializeP2S1Entry(buildSnc2Tables(fresh))) << frames;
    }
}
