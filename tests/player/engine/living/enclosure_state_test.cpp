/*
 * Checks the high-shelf design and the enclosures that make ranks in a box quieter and darker. The
 * shelf tests calculate the response of designed coefficients at DC and at Nyquist. The enclosure
 * tests share a fixture with one box and two ranks: smooth moves the box towards the pedal,
 * setSlotRamps hands its state to sounding slots as ramps, and applySwellFrame applies a slot's
 * swell to one frame. A starting slot takes the box's current state directly and needs no ramp.
 */
#include "player/engine/living/enclosure_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "player/engine/voice/voice_pool.h"
#include "tests/support/realtime/realtime_guard.h"

namespace sonnarius::engine::living {
namespace {

// Evaluates the transfer function on the unit circle, with the leading denominator coefficient
// taken as 1. At DC z is 1, so the gain is (b0 + b1 + b2) / (1 + a1 + a2); at Nyquist z is −1 and
// the signs of b1 and a1 flip.
double magnitudeDb(const ShelfCoefficients& c, double frequency, double rate) {
    const std::complex<double> z = std::polar(1.0, 2.0 * std::numbers::pi * frequency / rate);
    const std::complex<double> zi = 1.0 / z;
    const std::complex<double> h = (c.b0 + c.b1 * zi + c.b2 * zi * zi) / (1.0 + c.a1 * zi + c.a2 * zi * zi);
    return 20.0 * std::log10(std::abs(h));
}

TEST(HighShelf, GainAtDcAndNyquistFollowTheLimits) {
    struct Case {
        double rate, frequency, gainDb;
        double expectNyquistDb;
    };
    const Case cases[] = {
        {48000, 3000, 0, 0},       // an open box is transparent
        {48000, 3000, -12, -12},   // the closed box of the example
        {48000, 3000, 6, 0},       // a boost is designed at 0 dB
        {48000, 3000, -80, -60},   // cuts stop at −60 dB
        {48000, 30000, -12, -12},  // above 0.45·rate: designed at 21600 Hz, still a shelf
    };
    for (const Case& c : cases) {
        ShelfCoefficients k;
        designHighShelf(k, c.rate, c.frequency, c.gainDb);
        EXPECT_NEAR(magnitudeDb(k, 0.0, c.rate), 0.0, 1e-9) << c.gainDb;
        EXPECT_NEAR(magnitudeDb(k, c.rate / 2, c.rate), c.expectNyquistDb, 1e-6) << c.gainDb;
    }
    ShelfCoefficients open;
    designHighShelf(open, 48000, 3000, 0);
    // When numerator and denominator agree, they cancel at every frequency. This is stronger than
    // the 0 dB found above at the two ends alone.
    EXPECT_NEAR(open.b0, 1.0, 1e-12);
    EXPECT_NEAR(open.b1, open.a1, 1e-12);
    EXPECT_NEAR(open.b2, open.a2, 1e-12);

    ShelfCoefficients clamped, at;
    designHighShelf(clamped, 48000, 30000, -12);
    // 0.45 × 48000 is 21600, so both calls must arrive at the same design.
    designHighShelf(at, 48000, 21600, -12);
    EXPECT_DOUBLE_EQ(clamped.b1, at.b1);
}

TEST(HighShelf, RateZeroLeavesTheCoefficients) {
    // Five different values make an overwritten coefficient visible.
    ShelfCoefficients k{2, 3, 4, 5, 6};
    designHighShelf(k, 0, 3000, -12);
    EXPECT_EQ(k.b0, 2);
    EXPECT_EQ(k.a2, 6);
}

// Gives the same answer for any rank and pipe, so every lookup succeeds. The pointer is the
// object's own address with no audio behind it.
class OnePipeEach final : public voice::PipeSampleLookup {
public:
    voice::PipeSamples find(std::int32_t, std::int32_t) const override { return {this, 1, false}; }
};

struct BoxFixture {
    // Has to stay above the pool: members are constructed in declaration order and the pool's
    // constructor receives it.
    OnePipeEach samples;
    voice::VoicePool pool;
    Enclosures boxes;
    BoxFixture() : pool(48000, setup(), samples) {
        organ::EnclosureConfig box;
        box.id = "sw";
        // These are the values of the fully closed box, −20 dB being a linear gain of 0.1.
        for (auto& p : box.perspective) {
            p.gainDb = -20;
            p.highShelfGainDb = -12;
        }
        const std::vector<organ::EnclosureConfig> configs{box};
        const std::vector<std::int32_t> ranks{1, 0};  // rank 0 sounds in the box, rank 1 does not
        boxes.configure(configs, 48000, ranks);
    }
    static voice::VoicePoolSetup setup() {
        voice::VoicePoolSetup s;
        s.slotCount = 8;
        s.rankCount = 2;
        return s;
    }
    // The slot can be looked up only once the pool has mapped the pipe. The swell is set after the
    // players start, and a perspective without a player stays at gain 1.
    voice::VoiceSlot& start(std::int32_t rank, std::int32_t pipe) {
        pool.startPipeVoice(rank, pipe);
        voice::VoiceSlot& slot = pool.slot(static_cast<std::uint16_t>(pool.mappedSlot(rank, pipe)));
        slot.startPlayers();
        boxes.startSlotAtCurrent(slot);
        return slot;
    }
};

// A closing box lowers held notes and release tails alike, smoothly: a DC signal through the slot
// filter reaches the configured −20 dB without a step bigger than a fraction of a percent.
TEST(Enclosures, ClosingBoxRampsHeldAndReleasingSlotsWithoutClicks) {
    BoxFixture f;
    voice::VoiceSlot& held = f.start(0, 10);
    voice::VoiceSlot& tail = f.start(0, 11);
    voice::VoiceSlot& outside = f.start(1, 12);
    f.pool.releasePipeVoice(0, 11);
    tail.release();

    // Pedal position 0 is closed and 1 is open.
    const std::vector<double> closed{0.0};
    const std::uint64_t n = 64;
    float lastHeld = 1.0f, biggestStep = 0.0f, after25ms = 0.0f, heldOut = 0.0f, tailOut = 0.0f, outsideOut = 0.0f;
    fixtures::RealtimeViolationCounter violations;
    // 9600 frames are 200 ms, or eight time constants of 25 ms, which leaves under 0.01 dB of the
    // way to go.
    for (std::uint64_t frame = 0; frame < 48000 / 5; frame += n) {
        // The box moves first, then the slots get ramps of the same n frames that are run below.
        // Each ramp is thus used up when the next block sets a new one.
        f.boxes.smooth(closed, n);
        f.boxes.setSlotRamps(f.pool, n);
        for (std::uint64_t i = 0; i < n; ++i) {
            float l = 1, r = 1, tl = 1, tr = 1, ol = 1, orr = 1;
            applySwellFrame(held.swell[0], l, r);
            applySwellFrame(tail.swell[0], tl, tr);
            if (f.boxes.enclosureOfRank(outside.rank) >= 0) applySwellFrame(outside.swell[0], ol, orr);
            biggestStep = std::max(biggestStep, std::abs(l - lastHeld));
            lastHeld = l;
            heldOut = l;
            tailOut = tl;
            outsideOut = ol;
            if (frame + i + 1 == 1200) after25ms = l;
        }
    }
    EXPECT_EQ(violations.counts().total(), 0u);
    // 25 ms is the box's time constant: 63 % of the way in dB.
    EXPECT_LT(20 * std::log10(after25ms), -20 * 0.6);
    EXPECT_NEAR(20 * std::log10(heldOut), -20.0, 0.1);
    EXPECT_NEAR(20 * std::log10(tailOut), -20.0, 0.1);
    EXPECT_FLOAT_EQ(outsideOut, 1.0f);
    // Without ramps the gain would jump once per 64-frame block, by about 0.11 in the first one.
    EXPECT_LT(biggestStep, 0.004f);
}

TEST(Enclosures, NewVoiceStartsAtTheBoxSetting) {
    BoxFixture f;
    const std::vector<double> closed{0.0};
    // 51200 frames are more than 40 time constants, so the box has settled before the voice
    // starts.
    for (int i = 0; i < 200; ++i) f.boxes.smooth(closed, 256);
    voice::VoiceSlot& slot = f.start(0, 5);
    const EnclosurePerspectiveState& box = f.boxes.state(0).perspective[0];
    EXPECT_NEAR(slot.swell[0].gain, 0.1, 1e-6);
    EXPECT_FLOAT_EQ(slot.swell[0].gainForDsp, static_cast<float>(box.linearGain));
    EXPECT_EQ(slot.swell[0].b0, box.b0);
    EXPECT_EQ(slot.swell[0].a2, box.a2);
    EXPECT_EQ(slot.swell[0].framesLeft, 0);
    EXPECT_EQ(slot.swell[1].gain, 1.0);  // no player in that perspective
    voice::VoiceSlot& outside = f.start(1, 6);  // a rank outside every box
    EXPECT_EQ(outside.swell[0].gain, 1.0);
}

TEST(Enclosures, MissingOrNanPedalOpensTheBox) {
    BoxFixture f;
    const std::vector<double> closed{0.0};
    // Closing the box first gives the NaN something to change; an untouched open box would pass
    // the later checks anyway.
    for (int i = 0; i < 200; ++i) f.boxes.smooth(closed, 256);
    EXPECT_NEAR(f.boxes.state(0).perspective[0].linearGain, 0.1, 1e-6);
    const std::vector<double> nan{std::nan("")};
    // The NaN must not enter the smoothed state, where it would persist through all later
    // arithmetic.
    for (int i = 0; i < 200; ++i) f.boxes.smooth(nan, 256);
    EXPECT_NEAR(f.boxes.state(0).perspective[2].linearGain, 1.0, 1e-6);
    EXPECT_NEAR(f.boxes.state(0).perspective[2].position, 1.0, 1e-6);
}

}  // namespace
}  // namespace sonnarius::engine::living
