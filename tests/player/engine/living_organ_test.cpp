/*
 * Wires real wind, enclosure and polyphony objects to a voice pool through LivingOrgan and calls
 * beforeSubBlocks and then beforePass for 40 blocks of 256 frames. No audio is rendered, so the
 * results are read from the shared objects: the wind model, a slot's swell ramp and the polyphony
 * settings. Two small local classes supply the sample lookup and the pedal positions.
 */
#include "player/engine/living_organ.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/realtime/realtime_guard.h"

namespace sonnarius::engine {
namespace {

// One perspective for every pipe makes each note count as one stereo voice, so 40 notes are
// published as 40 active voices.
class OnePerspective final : public PipeSampleLookup {
public:
    PipeSamples find(std::int32_t, std::int32_t) const override { return {this, 1, false}; }
};

class ClosedPedals final : public EnclosurePedals {
public:
    int reads = 0;
    void readPedals(std::span<double> out) noexcept override {
        ++reads;
        for (double& p : out) p = 0.0;
    }
};

// A chord held through the block steps: the wind sags under it, the swell box closes on it and
// the polyphony tick runs every 20 ms, all inside the real-time rules.
TEST(LivingOrgan, BlockStepsDriveWindSwellAndPolyphony) {
    OnePerspective samples;
    VoicePoolSetup setup;
    setup.slotCount = 128;
    setup.rankCount = 2;
    VoicePool pool(setup, samples);
    for (std::int32_t k = 0; k < 40; ++k) {
        pool.startPipeVoice(0, k);
        pool.slot(static_cast<std::uint16_t>(pool.mappedSlot(0, k))).startPlayers();
    }

    WindModel wind(4);
    wind.configure(0.8, 5, 60);
    wind.setChest(0, 5, 0);
    WindRankEntry entry;
    entry.chest = 0;
    wind.setPipe(0, entry);
    wind.recomputeStaticDemand();

    Enclosures boxes;
    organ::EnclosureConfig box;
    // At pedal position zero, -30 dB is a gain of about 0.032, below the 0.1 checked at the end.
    for (auto& p : box.perspective) p.gainDb = -30;
    const std::vector<organ::EnclosureConfig> configs{box};
    const std::vector<std::int32_t> rankBox{1, 0};
    boxes.configure(configs, 48000, rankBox);
    ClosedPedals pedals;

    PolyphonySettings settings;
    settings.enabled.store(1);
    PolyDecisionRing ring;
    FundamentalBandSource bands;
    PolyManager poly(settings, pool, bands, ring, 48000);

    LivingOrgan organ({&poly, &boxes, &pedals, &wind, nullptr, nullptr, nullptr}, pool, 48000);
    // Created after the setup, which allocates, so that it covers the block calls alone.
    fixtures::RealtimeViolationCounter violations;
    for (int block = 0; block < 40; ++block) {
        organ.beforeSubBlocks(256);
        organ.beforePass(256, {static_cast<std::uint64_t>(block) * 256 * 1000 / 48000, 100, {}, false});
    }
    EXPECT_EQ(violations.counts().total(), 0u);
    EXPECT_LT(wind.pressure(), 0.99f);
    EXPECT_LT(wind.rankPressure(0), wind.pressure());
    EXPECT_EQ(pedals.reads, 40);
    const SwellRamp& ramp = pool.slot(0).swell[0];
    EXPECT_LT(ramp.targetGain, 0.1);
    // Nothing consumes the ramp here, so the one set by the last block still has all its frames.
    EXPECT_EQ(ramp.framesLeft, 256);
    // The 40 blocks are 10240 frames: 10 whole ticks of 960 frames, with 640 left over.
    EXPECT_EQ(settings.ticks.load(), 40u * 256u / 960u);
    EXPECT_EQ(settings.activeStereoVoices.load(), 40u);
}

}  // namespace
}  // namespace sonnarius::engine
