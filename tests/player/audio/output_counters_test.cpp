#include "player/audio/output_counters.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace sonnarius::audio {
namespace {

constexpr std::uint64_t kPeriodNs = 256ull * 1'000'000'000 / 48000;  // 5.33 ms of audio

// The time an output was late or silent, from the blocks' entry times alone: blocks on time (or
// early, as a buffered device takes its first ones at once) are none; a player starved of processor
// time for 2 s is 2 s, however many underruns the back end counted in them (it said "underruns:
// 177" where 128 s were silence).
TEST(OutputTiming, TheTimeLateOrSilentIsHowMuchLongerTheBlocksTookThanTheirAudio) {
    OutputTiming timing;
    std::uint64_t t = 1'000'000'000;
    for (int i = 0; i < 4; ++i) timing.block(t, 256, 48000);  // a buffered device's head start
    for (int i = 0; i < 100; ++i) timing.block(t += kPeriodNs, 256, 48000);
    EXPECT_EQ(timing.lateOrSilentNs(), 0u);
    t += 2'000'000'000;  // starved
    for (int i = 0; i < 100; ++i) timing.block(t += kPeriodNs, 256, 48000);
    EXPECT_NEAR(static_cast<double>(timing.lateOrSilentNs()), 2e9, 1e6);
    EXPECT_EQ(dropoutsText("underruns", 3, timing.lateOrSilentNs()), "underruns: 3 (late or silent for 2.0 s)");
    // A new start of the output keeps what the earlier one measured; the pause between is no lateness.
    timing.restart();
    t += 60'000'000'000;
    for (int i = 0; i < 10; ++i) timing.block(t += kPeriodNs, 256, 48000);
    t += 500'000'000;  // a JACK server that skipped the player's cycles for half a second
    timing.block(t += kPeriodNs, 256, 48000);
    EXPECT_NEAR(static_cast<double>(timing.lateOrSilentNs()), 2.5e9, 1e6);
}

TEST(OutputTiming, DriftIsTheTimeBeyondTheAudioBeforeTheBlock) {
    EXPECT_EQ(outputDriftNs(1'000'000'000, 48000, 48000), 0);
    EXPECT_EQ(outputDriftNs(1'500'000'000, 48000, 48000), 500'000'000);
    EXPECT_EQ(outputDriftNs(0, 4800, 48000), -100'000'000);
    EXPECT_EQ(outputDriftNs(5, 1, 0), 0);  // no rate: nothing said
    EXPECT_EQ(outputDriftNs(0, UINT64_MAX, 1), -INT64_MAX);
    EXPECT_EQ(dropoutsText("xruns", 0, 0), "xruns: 0 (late or silent for 0.0 s)");
}

}  // namespace
}  // namespace sonnarius::audio
