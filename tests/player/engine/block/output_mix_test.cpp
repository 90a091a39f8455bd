#include "player/engine/block/output_mix.h"

#include <gtest/gtest.h>

#include <vector>

namespace sonnarius::engine::block {
namespace {

// One worker bus of `frames` frames with the given stereo pair in perspective q only.
std::vector<float> busWith(std::uint64_t frames, std::size_t q, float left, float right) {
    std::vector<float> bus(render::mixBusFloats(frames), 0.0f);
    for (std::uint64_t f = 0; f < frames; ++f) {
        bus[render::mixBusIndex(f, q, 0)] = left;
        bus[render::mixBusIndex(f, q, 1)] = right;
    }
    return bus;
}

// The mix hands on its sums as they are, past full scale too: the noises are added after it and
// the output's one limit to ±1 comes last, so that its count is what the output holds at ±1 (two
// limits in a row counted samples the noise had brought back inside).
TEST(OutputMix, SumsBeyondFullScalePassUnlimitedToTheOutputsOneLimit) {
    OutputMix mix(48000);
    PerspectiveControls controls;
    const std::vector<float> a = busWith(4, 0, 0.75f / kMasterGain, -1.0f / kMasterGain);
    const std::vector<float> b = busWith(4, 0, 0.75f / kMasterGain, -1.0f / kMasterGain);
    const float* buses[] = {a.data(), b.data()};
    std::vector<float> out(8);
    mix.mix(buses, 4, out.data(), controls);
    EXPECT_NEAR(out[6], 1.5f, 1e-5);
    EXPECT_NEAR(out[7], -2.0f, 1e-5);
}

TEST(OutputMix, DelayRequestsAreClampedToZeroAndFiftyMilliseconds) {
    OutputMix mix(48000);
    PerspectiveControls controls;
    controls.delayMs[0] = -5;
    controls.delayMs[1] = 80;
    controls.delayMs[2] = 10;
    const std::vector<float> bus(6, 0.0f);
    const float* buses[] = {bus.data()};
    std::vector<float> out(2);
    mix.mix(buses, 1, out.data(), controls);
    EXPECT_EQ(mix.currentDelayFrames(0), 0);
    EXPECT_EQ(mix.currentDelayFrames(1), 2400);
    EXPECT_EQ(mix.currentDelayFrames(2), 480);
}

TEST(OutputMix, ADelayChangeCrossfadesOverTwentyMillisecondsWithoutAJump) {
    OutputMix mix(48000);
    PerspectiveControls controls;
    const std::uint64_t frames = 3000;
    const float step = 1e-4f;
    std::vector<float> bus(render::mixBusFloats(frames), 0.0f);
    for (std::uint64_t f = 0; f < frames; ++f)
        bus[render::mixBusIndex(f, 1, 0)] = bus[render::mixBusIndex(f, 1, 1)] =
            static_cast<float>(f) * step / kMasterGain;
    std::vector<float> out(frames * 2);
    const float* first[] = {bus.data()};
    mix.mix(first, 1000, out.data(), controls);  // undelayed
    controls.delayMs[1] = 10;                    // 480 frames
    const float* rest[] = {bus.data() + render::mixBusFloats(1000)};
    mix.mix(rest, frames - 1000, out.data() + 1000 * 2, controls);
    ASSERT_EQ(mix.crossfadeFrames(), 960);
    float largestStep = 0.0f;
    for (std::uint64_t f = 1; f < frames; ++f)
        largestStep = std::max(largestStep, std::abs(out[f * 2] - out[f * 2 - 2]));
    EXPECT_LT(largestStep, step * 1.05f) << "a jump between the two read positions";
    // Half-way through the crossfade the two reads weigh the same.
    EXPECT_NEAR(out[(1000 + 480) * 2], (1480.0f + 1000.0f) / 2.0f * step, 2e-4f);
    // After it, the output is the delayed signal alone.
    EXPECT_NEAR(out[2500 * 2], (2500.0f - 480.0f) * step, 2e-4f);
}

TEST(OutputMix, AGainChangeIsSmoothedPerFrame) {
    OutputMix mix(48000);
    PerspectiveControls controls;
    controls.gain[2] = 0.0f;
    const std::vector<float> bus(render::mixBusFloats(4600), 0.0f);
    const float* buses[] = {bus.data()};
    std::vector<float> out(4600 * 2);
    mix.mix(buses, 4600, out.data(), controls);
    EXPECT_NEAR(mix.currentGain(2), std::pow(0.999, 4600), 5e-4);
    EXPECT_FLOAT_EQ(mix.currentGain(0), 1.0f);
}

}  // namespace
}  // namespace sonnarius::engine::block
