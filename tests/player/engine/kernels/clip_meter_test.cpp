#include "player/engine/kernels/clip_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace sonnarius::engine::kernels {
namespace {

// The output's one limit: every sample past ±1 is written at ±1 and counted, exactly ±1 is no
// clip, the peak is the largest magnitude before the limit, and a NaN is written as silence
// without counting or raising the peak; the meter adds block after block.
TEST(LimitToFullScale, CountsWhatItWritesAtFullScale) {
    ClipMeter meter;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        std::vector<float> in, out;
        std::uint64_t clipped;  // the meter's count after the block
        float peak;             // and its peak
    } blocks[] = {
        {{0.5f, -0.999f, 1.0f, -1.0f}, {0.5f, -0.999f, 1.0f, -1.0f}, 0, 1.0f},
        {{1.5f, -2.0f, 0.25f, 1.0000001f}, {1.0f, -1.0f, 0.25f, 1.0f}, 3, 2.0f},
        {{nan, -nan, 0.5f, -0.5f}, {0.0f, 0.0f, 0.5f, -0.5f}, 3, 2.0f},
        {{inf, -7.079f, 0.0f, 0.0f}, {1.0f, -1.0f, 0.0f, 0.0f}, 5, inf},
    };
    for (const auto& b : blocks) {
        std::vector<float> samples = b.in;
        limitToFullScale(samples.data(), samples.size(), meter);
        EXPECT_EQ(samples, b.out) << b.in[0];
        EXPECT_EQ(meter.clipped(), b.clipped) << b.in[0];
        EXPECT_EQ(meter.peak(), b.peak) << b.in[0];
    }
}

}  // namespace
}  // namespace sonnarius::engine::kernels
