/*
 * Checks how a voice's level is spread over the bands and how the spreads of several slots are
 * combined. computeVoiceBandProfile returns true when a recorded profile shaped the bands and
 * false when the whole level went into one band. The band argument is passed in and out, so what
 * one call finds steers a later fallback. BandStats then keeps the loudest level, its slot and the
 * second loudest for each band.
 */
#include "player/engine/polyphony/band_profile.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sonnarius::engine::polyphony {
namespace {

VoiceBandInput fallbackInput(float pitch, double level) {
    VoiceBandInput in;
    in.hasSet[0] = true;
    in.mainPitch = pitch;
    in.held = true;
    in.level = level;
    return in;
}

TEST(VoiceBandProfile, FallbackPutsTheLevelIntoTheFundamentalsBand) {
    struct Case {
        float pitch;
        std::uint8_t band;
    };
    // 440 Hz → band 4 (upper edge 510); 12.5 kHz and 15.9 kHz (above every edge) → 23; 8.9 kHz → 21;
    // an unknown pitch counts as 440 Hz.
    for (const Case c : {Case{69, 4}, Case{0, 4}, Case{36, 0}, Case{127, 23}, Case{131, 23}, Case{121, 21}}) {
        // Reset for each case, because a band that is already known would be kept instead of
        // derived from the pitch.
        std::uint8_t band = voice::kNoBand;
        BandLevels out;
        EXPECT_FALSE(computeVoiceBandProfile(fallbackInput(c.pitch, 0.25), band, out));
        EXPECT_EQ(band, c.band) << c.pitch;
        for (std::size_t b = 0; b < kBands; ++b) EXPECT_FLOAT_EQ(out[b], b == c.band ? 0.25f : 0.0f) << c.pitch;
    }
}

TEST(VoiceBandProfile, RecordedProfileScalesBandsByAttenuation) {
    BandProfileData profile;
    profile.variantMask = 0b0011;  // main layer and R0
    profile.levelQuarterDb[0] = 0;
    profile.attenuation[0][7] = 40;   // −20 dB
    profile.attenuation[0][8] = 255;  // silent
    profile.levelQuarterDb[1] = 80;   // the release variant is recorded 20 dB louder
    profile.attenuation[1].fill(10);
    profile.attenuation[1][12] = 2;
    profile.attenuation[1][13] = 2;

    VoiceBandInput in = fallbackInput(69, 0.5);
    in.profile[0] = &profile;
    std::uint8_t band = voice::kNoBand;
    BandLevels out;
    ASSERT_TRUE(computeVoiceBandProfile(in, band, out));
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_NEAR(out[7], 0.05f, 1e-7f);
    EXPECT_EQ(out[8], 0.0f);
    EXPECT_EQ(band, 0);  // the lowest band with the smallest attenuation

    // Once the note is no longer held, release layer n reads variant n + 1: layer 0 uses row 1,
    // and layer 1 would need mask bit 2, which is clear.
    in.held = false;
    in.releaseLayer[0] = 0;  // R0
    ASSERT_TRUE(computeVoiceBandProfile(in, band, out));
    EXPECT_EQ(band, 12);
    // The 20 dB louder recording turns 0.5 into 0.05, and 2 half-dB steps bring that to about
    // 0.0446.
    EXPECT_NEAR(out[12], 0.05 * std::pow(10.0, -2 / 40.0), 1e-7);

    // R1 is not recorded: the fallback keeps the band found before.
    in.releaseLayer[0] = 1;
    EXPECT_FALSE(computeVoiceBandProfile(in, band, out));
    EXPECT_EQ(band, 12);
    EXPECT_FLOAT_EQ(out[12], 0.5f);
}

TEST(VoiceBandProfile, FirstPerspectiveWithAProfileIsUsed) {
    BandProfileData profile;
    profile.variantMask = 1;
    VoiceBandInput in;
    in.hasSet = {true, true, false};
    in.profile = {nullptr, &profile, nullptr};
    in.held = true;
    in.level = 0.125;
    std::uint8_t band = voice::kNoBand;
    BandLevels out;
    ASSERT_TRUE(computeVoiceBandProfile(in, band, out));
    for (const float l : out) EXPECT_FLOAT_EQ(l, 0.125f);  // level byte 0, attenuations 0
}

TEST(BandStats, AddAndMergeKeepHighestOwnerAndSecond) {
    BandStats a, b, merged;
    a.add(1, BandLevels{0.5f, 0.1f});
    a.add(2, BandLevels{0.3f, 0.2f});
    b.add(3, BandLevels{0.4f, 0.6f});
    b.add(4, BandLevels{0.45f, 0.05f});
    b.profiled = 2;
    merged.merge(a);
    merged.merge(b);
    // In band 0, a holds 0.5 and 0.3 and b holds 0.45 and 0.4. The merged second is 0.45, the
    // highest of b, so merging must compare the losing side's highest level too, not only the two
    // seconds.
    EXPECT_DOUBLE_EQ(merged.highest[0], 0.5);
    EXPECT_EQ(merged.owner[0], 1);
    EXPECT_NEAR(merged.second[0], 0.45, 1e-7);
    EXPECT_NEAR(merged.highest[1], 0.6, 1e-7);
    EXPECT_EQ(merged.owner[1], 3);
    EXPECT_NEAR(merged.second[1], 0.2, 1e-7);
    EXPECT_EQ(merged.owner[5], -1);
    EXPECT_EQ(merged.profiled, 2u);
}

}  // namespace
}  // namespace sonnarius::engine::polyphony
