/*
 * Drives the living organ's per-block steps directly against a hand-built voice pool, with no
 * audio engine and no rendering. Small fakes stand in for the samples, the pedals and the pitch
 * target, and they count or record the calls they get. A test fills the pool, starts the players
 * of each slot, hands over only the parts it exercises, then advances time purely by the frame
 * counts it passes. The results are read back from the parts, the pool's slots and the fakes.
 */
#include "player/engine/living/living_organ.h"

#include <gtest/gtest.h>

#include <array>

#include <vector>

#include "tests/support/realtime/realtime_guard.h"

namespace sonnarius::engine::living {
namespace {

class OnePerspective final : public voice::PipeSampleLookup {
public:
    // The same answer for each rank and key, so any pipe can start without a recording; the
    // pointer is just this object's own address.
    voice::PipeSamples find(std::int32_t, std::int32_t) const override { return {this, 1, false}; }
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
    voice::VoicePoolSetup setup;
    setup.slotCount = 128;
    setup.rankCount = 2;
    voice::VoicePool pool(48000, setup, samples);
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
    for (auto& p : box.perspective) p.gainDb = -30;
    const std::vector<organ::EnclosureConfig> configs{box};
    // Indexed by rank, with boxes counted from 1 and 0 for no box: rank 0 sits in the only box,
    // rank 1 in none.
    const std::vector<std::int32_t> rankBox{1, 0};
    boxes.configure(configs, 48000, rankBox);
    ClosedPedals pedals;

    polyphony::PolyphonySettings settings;
    settings.enabled.store(1);
    polyphony::PolyDecisionRing ring;
    polyphony::FundamentalBandSource bands;
    polyphony::PolyManager poly(settings, pool, bands, ring);

    LivingOrganParts parts;
    parts.poly = &poly;
    parts.enclosures = &boxes;
    parts.pedals = &pedals;
    parts.wind = &wind;
    LivingOrgan organ(parts, pool);
    fixtures::RealtimeViolationCounter violations;
    for (int block = 0; block < 40; ++block) {
        organ.beforeSubBlocks(256);
        organ.beforePass(256, {static_cast<std::uint64_t>(block) * 256 * 1000 / 48000, 100, {}, false});
    }
    EXPECT_EQ(violations.counts().total(), 0u);
    EXPECT_LT(wind.pressure(), 0.99f);
    // The rank's chest sags further on top of the common drop, so its pressure must lie strictly
    // below the organ's.
    EXPECT_LT(wind.rankPressure(0), wind.pressure());
    EXPECT_EQ(pedals.reads, 40);
    const voice::SwellRamp& ramp = pool.slot(0).swell[0];
    // The closed box is at -30 dB, a gain of about 0.032, so 0.1 leaves room while still ruling
    // out an open box.
    EXPECT_LT(ramp.targetGain, 0.1);
    // Nothing renders here to use up the ramp, so it still spans the whole last block.
    EXPECT_EQ(ramp.framesLeft, 256);
    // A tick falls due every 960 frames (20 ms at 48 kHz): 40 blocks make 10240 frames, hence 10
    // whole ticks.
    EXPECT_EQ(settings.ticks.load(), 40u * 256u / 960u);
    EXPECT_EQ(settings.activeStereoVoices.load(), 40u);
}

// Fixed tables by rank and key index: the drawing runs inside the real-time section, so the
// target must not allocate.
class DetunedPipes final : public PitchDrawingTarget {
public:
    static constexpr std::int32_t kRanks = 2, kKeys = 64;
    float pitchCents(std::int32_t rank, std::int32_t key) const noexcept override { return pitch[rank][key]; }
    void applyPull(std::int32_t rank, std::int32_t key, float cents) noexcept override {
        pull[rank][key] = cents;
        pulled[rank][key] = true;
    }
    int pulls() const {
        int n = 0;
        for (const auto& row : pulled)
            for (bool p : row) n += p ? 1 : 0;
        return n;
    }
    // Clears only the flags; the old cents stay in the pull table, so check the flag before
    // trusting a value.
    void clearPulls() { pulled = {}; }

    std::array<std::array<float, kKeys>, kRanks> pitch{}, pull{};
    // Kept apart from the cents because a pull of 0 is a real result and must differ from no call
    // at all.
    std::array<std::array<bool, kKeys>, kRanks> pulled{};
};

// Two held pipes of one sounding note, 10 cents apart, draw towards each other every 20 ms; a
// released pipe no longer takes part.
TEST(LivingOrgan, PitchDrawingPullsHeldPipesTogether) {
    OnePerspective samples;
    voice::VoicePoolSetup setup;
    setup.slotCount = 8;
    setup.rankCount = 2;
    voice::VoicePool pool(48000, setup, samples);
    PipeVoicingTable table;
    PipeCouplingEntry e;
    // Key index 24 is MIDI note 60, as the indices start at note 36.
    e.soundingNote = 60;
    e.key = 60;
    e.division = 1;
    e.chest = 1;
    e.enabled = 1;
    table.set(0, 24, e);
    table.set(1, 24, e);
    for (std::int32_t r = 0; r < 2; ++r) {
        pool.startPipeVoice(r, 24);
        pool.slot(static_cast<std::uint16_t>(pool.mappedSlot(r, 24))).startPlayers();
    }
    PipeInteraction interaction(table);
    DetunedPipes target;
    target.pitch[0][24] = 0.0f;
    target.pitch[1][24] = 10.0f;
    LivingOrganParts parts;
    parts.pitch = {&interaction, &table, &target, 100, 0};
    LivingOrgan organ(parts, pool);
    organ.beforeSubBlocks(512);
    EXPECT_EQ(target.pulls(), 0);  // not yet 20 ms
    // 512 frames fall short of the 960 needed; the second call brings the total to 1024 and
    // triggers the drawing.
    organ.beforeSubBlocks(512);
    ASSERT_EQ(target.pulls(), 2);
    // The pipes meet halfway across their 10 cents: 0 + 5 and 10 - 5 both give 5.
    EXPECT_FLOAT_EQ(target.pull[0][24], 5.0f);
    EXPECT_FLOAT_EQ(target.pull[1][24], -5.0f);

    pool.releasePipeVoice(1, 24);
    target.clearPulls();
    // A full 20 ms by itself, so the drawing falls due whatever was left over from the earlier
    // calls.
    organ.beforeSubBlocks(960);
    ASSERT_EQ(target.pulls(), 1);
    EXPECT_TRUE(target.pulled[0][24]);
    // The pipe left alone is told 0 explicitly; without that call it would keep its earlier 5
    // cents.
    EXPECT_FLOAT_EQ(target.pull[0][24], 0.0f);
}

}  // namespace
}  // namespace sonnarius::engine::living
