/*
 * Checks the wind supply model and the pitch pull between pipes that sound the same note. A
 * WindModel is configured, given chests and ranks, and has its static demand recomputed before
 * step is fed the sounding pipes; the pressures it reaches then bend the voicing and go to the
 * status sink. PipeInteraction takes its couplings through a PipeVoicingTable and keeps the
 * smoothed pulls there. Most expected values are worked out by hand from the formulas, so changing
 * a constant in the model means changing them here too.
 */
#include "player/engine/wind_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/realtime/realtime_guard.h"

namespace sonnarius::engine {
namespace {

// One chest, one rank of consumption 1 at unison pitch: a key at MIDI 60 draws 1.
WindModel oneChestModel(double capacity = 120) {
    WindModel model(8);
    model.configure(0.8, 5, capacity);
    model.setChest(0, 5, 0);
    WindRankEntry entry;
    entry.rankId = 101;
    entry.chest = 0;
    model.setPipe(0, entry);
    // Static demand is derived from the ranks standing on each chest, so this has to follow
    // setPipe.
    model.recomputeStaticDemand();
    return model;
}

TEST(WindModel, DampingFollowsTheOvershoot) {
    struct Case {
        double overshoot, zeta;
    };
    // Damping is −ln(x) / sqrt(π² + ln²(x)) with x the overshoot as a fraction: 5 % gives 2.996 /
    // 4.341 = 0.690. An overshoot of 0.005 % would give about 0.95 by that formula, but is treated
    // like zero and gets full damping of 1.
    for (const Case c : {Case{5, 0.6901}, Case{0, 1.0}, Case{0.005, 1.0}, Case{95, 0.0163}}) {
        WindModel model(1);
        model.configure(0.8, c.overshoot, 120);
        EXPECT_NEAR(model.damping(), c.zeta, 1e-3) << c.overshoot;
    }
}

// A big chord sags the reservoir at once and it recovers towards the overload target; the chest
// of the sounding rank sags further by its drop; releasing everything brings the pressure back.
TEST(WindModel, ReservoirAnswersAChordAndRecovers) {
    WindModel model = oneChestModel(120);
    // Key index 0 is MIDI 36: 2^(24/12) = 4 per pipe; 66 pipes are 264 = 2.2 × capacity.
    std::vector<WindPipe> chord(66, WindPipe{0, 0});
    fixtures::RealtimeViolationCounter violations;
    model.step(chord, 0.02);
    EXPECT_NEAR(model.demand(), 264.0f, 1e-3f);
    // The sudden demand change moves the pressure at once by 264 × 0.08 / 120.
    EXPECT_LT(model.pressure(), 1.0f - 0.15f);
    // 400 steps of 0.02 s are 8 s, long enough to settle. The 1.2 in the target is the overload,
    // 264 / 120 − 1.
    for (int i = 0; i < 400; ++i) model.step(chord, 0.02);
    EXPECT_NEAR(model.pressure(), 0.46f, 0.01f);  // target 1 − 0.45 × 1.2
    // The chest is full (dynamic demand above static), so it loses its 5 % drop as well.
    EXPECT_NEAR(model.rankPressure(0), 0.46f - 0.05f, 0.01f);

    const std::vector<WindPipe> none;
    float highest = 0;
    for (int i = 0; i < 400; ++i) {
        model.step(none, 0.02);
        highest = std::max(highest, model.pressure());
    }
    EXPECT_NEAR(model.pressure(), 1.0f, 0.01f);
    EXPECT_GT(highest, 1.0f);  // 5 % overshoot on the way back
    // The way back from 0.46 is 0.54 long, so 5 % overshoot is 0.027; the bound allows 6 % of it
    // and 0.05 more.
    EXPECT_LT(highest, 1.0f + 0.54f * 0.06f + 0.05f);
    // Without demand the chest has no drop of its own, so the rank reads the reservoir pressure.
    EXPECT_NEAR(model.rankPressure(0), model.pressure(), 1e-6f);
    EXPECT_EQ(violations.counts().total(), 0u);
}

TEST(WindModel, StepLimitsAndUnknownPipes) {
    // Both models start equal; a gets the overlong step and the two bad pipes, b the plain input,
    // so equal pressures prove that neither made a difference.
    WindModel a = oneChestModel(), b = oneChestModel();
    std::vector<WindPipe> pipes(100, WindPipe{0, 0});
    pipes.push_back({7, 0});   // no entry: ignored
    pipes.push_back({-1, 0});  // ignored
    a.step(pipes, 0.2);        // treated as 0.05 s
    pipes.resize(100);
    b.step(pipes, 0.05);
    EXPECT_FLOAT_EQ(a.pressure(), b.pressure());
    // A rank without an entry reads full pressure.
    EXPECT_FLOAT_EQ(a.rankPressure(7), 1.0f);
}

TEST(WindModel, PercussiveRankAndStaticDemand) {
    WindModel model = oneChestModel();
    EXPECT_FLOAT_EQ(model.chest(0).staticDemand, 8.0f + 64.0f / 8.0f);
    WindRankEntry drum;
    drum.chest = 0;
    drum.percussive = 1;
    model.setPipe(1, drum);
    model.recomputeStaticDemand();
    // The drum rank stands on the same chest but adds nothing: the sum stays at 8 + 8 = 16. Below,
    // it draws nothing while sounding either.
    EXPECT_FLOAT_EQ(model.chest(0).staticDemand, 16.0f);
    const std::vector<WindPipe> pipes{{1, 0}};
    model.step(pipes, 0.02);
    EXPECT_FLOAT_EQ(model.demand(), 0.0f);
}

// A sagging chest lowers the pitch, the level and the shelf of its rank's pipes.
TEST(WindModel, PressureSagShiftsPitchLevelAndBrightness) {
    WindModel model = oneChestModel(120);
    std::vector<WindPipe> chord(66, WindPipe{0, 0});
    for (int i = 0; i < 400; ++i) model.step(chord, 0.02);
    const double p = model.rankPressure(0);
    // With the pressure settled near 0.41, e is about −5.9: roughly −20.7 cents of pitch, a gain
    // factor of 0.54 and −5.9 dB on the shelf.
    const double e = (p - 1.0) * 10.0;

    settings::PipeVoicingInput v;
    model.applyToVoicing(0, v, {});
    EXPECT_NEAR(v.pitchCents, 3.5 * e, 1e-3);
    EXPECT_LT(v.pitchCents, -15.0f);
    EXPECT_NEAR(v.gain[1], std::pow(10.0, 0.9 * e / 20.0), 1e-4);
    EXPECT_NEAR(v.toneGainDb[2], 1.0 * e, 1e-3);
    EXPECT_FLOAT_EQ(v.brightnessGainDb, 0.0f);

    settings::PipeVoicingInput lowpass;
    // With the flag set, the sag goes to the brightness gain and the tone gains stay untouched;
    // without it, as above, it is the other way round.
    model.applyToVoicing(0, lowpass, {100, true});
    EXPECT_NEAR(lowpass.brightnessGainDb, e, 1e-3);
    EXPECT_FLOAT_EQ(lowpass.toneGainDb[0], 0.0f);

    settings::PipeVoicingInput off, half;
    model.applyToVoicing(0, off, {0, false});
    EXPECT_FLOAT_EQ(off.pitchCents, 0.0f);
    model.applyToVoicing(0, half, {50, false});
    // The first option scales the effect as a percentage: 0 changes nothing and 50 halves the
    // shift that the default options gave.
    EXPECT_NEAR(half.pitchCents, v.pitchCents / 2, 1e-3);
    settings::PipeVoicingInput outside;
    model.applyToVoicing(99, outside, {});
    EXPECT_FLOAT_EQ(outside.pitchCents, 0.0f);
}

class RecordingSink final : public WindStatusSink {
public:
    RecordingSink() { ranks.reserve(16); }  // the status is published inside the real-time section
    float reservoir = 0, flow = -1;
    std::vector<std::pair<std::int32_t, float>> ranks;
    void publishWindStatus(float percent, float f) noexcept override {
        reservoir = percent;
        flow = f;
    }
    void publishRankWind(std::uint32_t, std::int32_t id, float percent, float) noexcept override {
        ranks.emplace_back(id, percent);
    }
};

TEST(WindModel, StatusNamesRanksWithTheirChestPressure) {
    WindModel model = oneChestModel();
    WindRankEntry loose;
    loose.rankId = 7;
    model.setPipe(1, loose);
    RecordingSink sink;
    // No step has run yet, so the reservoir is still at pressure 1, published as 100 percent.
    // Ranks are reported by their rankId (101), not by their index (0).
    model.publishStatus(sink);
    EXPECT_FLOAT_EQ(sink.reservoir, 100.0f);
    ASSERT_EQ(sink.ranks.size(), 2u);
    EXPECT_EQ(sink.ranks[0].first, 101);
    EXPECT_EQ(sink.ranks[1], (std::pair<std::int32_t, float>{7, 100.0f}));
}

// The sounding note is fixed at 60, so that entries differ only in key, division and chest unless
// a test changes more.
PipeCouplingEntry coupling(std::int32_t key, std::int32_t division, std::int32_t chest) {
    PipeCouplingEntry e;
    e.soundingNote = 60;
    e.key = key;
    e.division = division;
    e.chest = chest;
    e.enabled = 1;
    return e;
}

TEST(PipeInteraction, PullTable) {
    struct Case {
        const char* name;
        PipeCouplingEntry other;
        float otherPitch;
        float expect;  // pull of the first pipe at pitch 0, strength 100
    };
    const PipeCouplingEntry self = coupling(60, 1, 1);
    PipeCouplingEntry otherNote = coupling(60, 1, 1);
    otherNote.soundingNote = 61;
    PipeCouplingEntry disabled = coupling(60, 1, 1);
    disabled.enabled = 0;
    // The pull is the distance times w / (1 + w), the way to the weighted mean where the pipe
    // itself weighs 1. For another key on the same chest w is 0.35, so 10 cents give 3.5 / 1.35 =
    // 2.59. Proximity scales w: it is 0.5 at 25 cents and 0 at 30.
    const Case cases[] = {
        {"same key and chest", coupling(60, 1, 1), 10, 10 * 1.0f / 2.0f},
        {"same key, other chest", coupling(60, 1, 2), 10, 10 * 0.5f / 1.5f},
        {"other key, same chest", coupling(61, 1, 1), 10, 10 * 0.35f / 1.35f},
        {"other key and chest", coupling(61, 1, 2), 10, 10 * 0.18f / 1.18f},
        {"other division", coupling(60, 2, 1), 10, 10 * 0.06f / 1.06f},
        {"25 cents: half proximity", coupling(60, 1, 1), 25, 25 * 0.5f / 1.5f},
        {"30 cents apart", coupling(60, 1, 1), 30, 0},
        {"other sounding note", otherNote, 10, 0},
        {"disabled", disabled, 10, 0},
    };
    for (const Case& c : cases) {
        const SoundingPitch group[] = {{0, 24, &self, 0, 0}, {1, 24, &c.other, c.otherPitch, 0}};
        EXPECT_NEAR(PipeInteraction::pullOf(group[0], group, 100), c.expect, 1e-5) << c.name;
    }
}

TEST(PipeInteraction, UpdatePullsBothWaysAndSmooths) {
    PipeVoicingTable table;
    const PipeCouplingEntry e = coupling(60, 1, 1);
    table.set(0, 24, e);
    table.set(1, 24, e);
    PipeInteraction interaction(table);
    SoundingPitch pipes[] = {{0, 24, table.get(0, 24), 0, 0}, {1, 24, table.get(1, 24), 10, 0}};
    interaction.update(pipes, 100, 0, 0.02);
    // Without smoothing the pull arrives at once: with equal weights, pipes at 0 and 10 cents move
    // 5 each and meet in the middle.
    for (const SoundingPitch& p : pipes) EXPECT_NEAR(p.pull, p.rank == 0 ? 5.0f : -5.0f, 1e-5) << p.rank;

    SoundingPitch smoothed[] = {{0, 24, table.get(0, 24), 0, 0}, {1, 24, table.get(1, 24), 10, 0}};
    *table.pull(0, 24) = 0;
    // The first update left its pull in the table, so rank 0 is set back to zero to start the
    // smoothing from a known value. One step covers 1 − e^(−0.12) = 0.113 of the way to 5, about
    // 0.57 cents.
    interaction.update(smoothed, 100, 0.5, 0.02);
    const float expect = static_cast<float>((1 - std::exp(-3 * 0.02 / 0.5)) * 5.0);
    EXPECT_NEAR(*table.pull(0, 24), expect, 1e-5);
}

// Above 24 pipes of one sounding note the pulls are computed in bins; they equal the direct formula.
TEST(PipeInteraction, BinnedGroupEqualsTheDirectFormula) {
    PipeVoicingTable table;
    std::vector<SoundingPitch> pipes;
    for (std::int32_t r = 0; r < 25; ++r) {
        table.set(r, 24, coupling(60 + r % 3, 1 + r % 2, 1));
    }
    // Entries are fetched only once every rank is set, since set can make the table grow. The
    // pitches run from 0 to 16 cents, so no pair is out of reach of the other.
    for (std::int32_t r = 0; r < 25; ++r) pipes.push_back({r, 24, table.get(r, 24), static_cast<float>(r % 5) * 4, 0});
    std::vector<float> direct(25);
    for (std::size_t i = 0; i < pipes.size(); ++i)
        direct[static_cast<std::size_t>(pipes[i].rank)] = PipeInteraction::pullOf(pipes[i], pipes, 80);
    PipeInteraction interaction(table);
    interaction.update(pipes, 80, 0, 0.02);
    // Results are matched by rank, so the check does not depend on the order in which update
    // leaves the pipes.
    for (const SoundingPitch& p : pipes) {
        EXPECT_NEAR(p.pull, direct[static_cast<std::size_t>(p.rank)], 1e-4) << p.rank;
    }
}

TEST(PipeVoicingTable, GrowsAndIgnoresKeysBeyond60) {
    PipeVoicingTable table;
    table.set(2, 61, coupling(1, 1, 1));
    // A row holds keys 0 to 60; key 61 is dropped before it can add any rank.
    EXPECT_EQ(table.ranks(), 0u);
    table.set(2, 60, coupling(1, 1, 1));
    // Setting rank 2 in an empty table also creates ranks 0 and 1, whose entries carry sounding
    // note −1 and a pull of zero.
    EXPECT_EQ(table.ranks(), 3u);
    EXPECT_EQ(table.get(0, 0)->soundingNote, -1);
    EXPECT_EQ(*table.pull(1, 5), 0.0f);
    EXPECT_EQ(table.get(3, 0), nullptr);
}

TEST(SmoothingCoefficient, Cases) {
    EXPECT_EQ(smoothingCoefficient(0, 48000), 1.0f);
    EXPECT_EQ(smoothingCoefficient(10, 0), 1.0f);
    EXPECT_EQ(smoothingCoefficient(INFINITY, 48000), 1.0f);
    // 10 ms at 48000 Hz are 480 samples, so the result is e^(−1/480), about 0.9979. The degenerate
    // inputs above yield exactly 1.
    EXPECT_NEAR(smoothingCoefficient(10, 48000), std::exp(-1000.0 / 480000.0), 1e-7);
}

}  // namespace
}  // namespace sonnarius::engine
