#include "player/engine/living/wind_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "tests/support/realtime/realtime_guard.h"

namespace sonnarius::engine::living {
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
    model.recomputeStaticDemand();
    return model;
}

TEST(WindModel, DampingFollowsTheOvershoot) {
    struct Case {
        double overshoot, zeta;
    };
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
    EXPECT_LT(highest, 1.0f + 0.54f * 0.06f + 0.05f);
    EXPECT_NEAR(model.rankPressure(0), model.pressure(), 1e-6f);
    EXPECT_EQ(violations.counts().total(), 0u);
}

TEST(WindModel, StepLimitsAndUnknownPipes) {
    WindModel a = oneChestModel(), b = oneChestModel();
    std::vector<WindPipe> pipes(100, WindPipe{0, 0});
    pipes.push_back({7, 0});   // no entry: ignored
    pipes.push_back({-1, 0});  // ignored
    a.step(pipes, 0.2);        // treated as 0.05 s
    pipes.resize(100);
    b.step(pipes, 0.05);
    EXPECT_FLOAT_EQ(a.pressure(), b.pressure());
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
    const double e = (p - 1.0) * 10.0;

    settings::PipeVoicingInput v;
    model.applyToVoicing(0, v, {});
    EXPECT_NEAR(v.pitchCents, 3.5 * e, 1e-3);
    EXPECT_LT(v.pitchCents, -15.0f);
    EXPECT_NEAR(v.gain[1], std::pow(10.0, 0.9 * e / 20.0), 1e-4);
    EXPECT_NEAR(v.toneGainDb[2], 1.0 * e, 1e-3);
    EXPECT_FLOAT_EQ(v.brightnessGainDb, 0.0f);

    settings::PipeVoicingInput lowpass;
    model.applyToVoicing(0, lowpass, {100, true});
    EXPECT_NEAR(lowpass.brightnessGainDb, e, 1e-3);
    EXPECT_FLOAT_EQ(lowpass.toneGainDb[0], 0.0f);

    settings::PipeVoicingInput off, half;
    model.applyToVoicing(0, off, {0, false});
    EXPECT_FLOAT_EQ(off.pitchCents, 0.0f);
    model.applyToVoicing(0, half, {50, false});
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
    model.publishStatus(sink);
    EXPECT_FLOAT_EQ(sink.reservoir, 100.0f);
    ASSERT_EQ(sink.ranks.size(), 2u);
    EXPECT_EQ(sink.ranks[0].first, 101);
    EXPECT_EQ(sink.ranks[1], (std::pair<std::int32_t, float>{7, 100.0f}));
}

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
    for (const SoundingPitch& p : pipes) EXPECT_NEAR(p.pull, p.rank == 0 ? 5.0f : -5.0f, 1e-5) << p.rank;

    SoundingPitch smoothed[] = {{0, 24, table.get(0, 24), 0, 0}, {1, 24, table.get(1, 24), 10, 0}};
    *table.pull(0, 24) = 0;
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
    for (std::int32_t r = 0; r < 25; ++r) pipes.push_back({r, 24, table.get(r, 24), static_cast<float>(r % 5) * 4, 0});
    std::vector<float> direct(25);
    for (std::size_t i = 0; i < pipes.size(); ++i)
        direct[static_cast<std::size_t>(pipes[i].rank)] = PipeInteraction::pullOf(pipes[i], pipes, 80);
    PipeInteraction interaction(table);
    interaction.update(pipes, 80, 0, 0.02);
    for (const SoundingPitch& p : pipes) {
        EXPECT_NEAR(p.pull, direct[static_cast<std::size_t>(p.rank)], 1e-4) << p.rank;
    }
}

// A generated group of one sounding note: every pipe a rank of its own at key index 24 of the
// table, with mixed divisions, chests, keys, influences and sensitivities, pitches spread over
// `span` cents around a designed pitch far from 0.
struct GroupShape {
    const char* name;
    int size;
    double span;
    int disabledEvery = 0;    // every n-th pipe disabled (0: none)
    bool weightless = false;  // some influences 0 or negative
    enum Twist { kNone, kNanPitch, kNanPitchDisabled, kTwice, kOtherNote, kInfiniteInfluence } twist = kNone;
    bool fast = true;  // whether the linear form takes it
};

struct GeneratedGroup {
    PipeVoicingTable table;
    std::vector<SoundingPitch> pipes;
};

void generate(GeneratedGroup& g, const GroupShape& shape, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> division(0, 2), chest(0, 3), key(0, 2), pick(0, 3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < shape.size; ++i) {
        PipeCouplingEntry e = coupling(48 + 12 * key(rng), division(rng), chest(rng));
        const float influences[] = {1.0f, 0.3f, 2.5f, shape.weightless ? (i % 2 == 0 ? 0.0f : -0.5f) : 0.7f};
        e.influence = influences[pick(rng)];
        const float sensitivities[] = {1.0f, 0.5f, 1.4f, 0.0f};
        e.sensitivity = sensitivities[pick(rng)];
        if (shape.disabledEvery > 0 && i % shape.disabledEvery == 1) e.enabled = 0;
        g.table.set(i, 24, e);
    }
    for (int i = 0; i < shape.size; ++i) {
        // The ends of the span are always taken, so the group spans exactly `span`.
        const double at = i == 0 ? 0.0 : i == 1 ? shape.span : unit(rng) * shape.span;
        g.pipes.push_back({i, 24, g.table.get(i, 24), static_cast<float>(700.0 + at), 0.0f});
    }
    const std::size_t last = g.pipes.size() - 1;
    PipeCouplingEntry twisted = *g.table.get(static_cast<std::int32_t>(last), 24);
    switch (shape.twist) {
        case GroupShape::kNone: break;
        case GroupShape::kNanPitch: g.pipes[last].pitch = std::numeric_limits<float>::quiet_NaN(); break;
        case GroupShape::kNanPitchDisabled:
            g.pipes[last].pitch = std::numeric_limits<float>::quiet_NaN();
            twisted.enabled = 0;
            break;
        case GroupShape::kTwice: g.pipes.push_back(g.pipes[2]); break;
        case GroupShape::kOtherNote: twisted.soundingNote = 61; break;
        case GroupShape::kInfiniteInfluence: twisted.influence = std::numeric_limits<float>::infinity(); break;
    }
    g.table.set(static_cast<std::int32_t>(last), 24, twisted);
}

// The linear form for groups within 20 cents gives the pairwise formula's pull to every pipe (the
// sums are taken in another order, so within a small tolerance); groups it cannot take are left
// to the pairwise forms untouched.
TEST(PipeInteraction, CloseGroupEqualsThePairwiseFormula) {
    const GroupShape shapes[] = {
        {"two pipes", 2, 7},
        {"25 pipes", 25, 19.5},
        {"66 pipes", 66, 12},
        {"100 pipes, exactly 20 cents", 100, 20},
        {"every third disabled", 100, 18, 3},
        {"influences 0 and negative", 60, 15, 0, true},
        {"a disabled pipe with a NaN pitch", 30, 10, 0, false, GroupShape::kNanPitchDisabled},
        {"20.01 cents", 40, 20.01, 0, false, GroupShape::kNone, false},
        {"30 cents", 40, 30, 0, false, GroupShape::kNone, false},
        {"a NaN pitch", 40, 10, 0, false, GroupShape::kNanPitch, false},
        {"a pipe listed twice", 40, 10, 0, false, GroupShape::kTwice, false},
        {"another sounding note", 40, 10, 0, false, GroupShape::kOtherNote, false},
        {"an infinite influence", 40, 10, 0, false, GroupShape::kInfiniteInfluence, false},
    };
    for (const GroupShape& shape : shapes) {
        for (const std::uint32_t seed : {1u, 2u, 3u}) {
            for (const double strength : {100.0, 37.0}) {
                GeneratedGroup g;
                generate(g, shape, seed);
                PipeInteraction interaction(g.table);
                std::vector<SoundingPitch> group = g.pipes;
                for (SoundingPitch& e : group) e.pull = -1234.0f;
                {
                    fixtures::RealtimeViolationCounter violations;
                    ASSERT_EQ(interaction.closeGroupTargets(group, strength), shape.fast) << shape.name;
                    EXPECT_EQ(violations.counts().total(), 0u);
                }
                for (std::size_t i = 0; i < group.size(); ++i) {
                    if (!shape.fast) {
                        EXPECT_EQ(group[i].pull, -1234.0f) << shape.name << ": nothing written";
                        continue;
                    }
                    const float pairwise = PipeInteraction::pullOf(g.pipes[i], g.pipes, strength);
                    EXPECT_NEAR(group[i].pull, pairwise, 1e-5 + 1e-5 * std::abs(pairwise))
                        << shape.name << " seed " << seed << " pipe " << i;
                }
            }
        }
    }
}

// The linear form works from the relation classes the table had when the drawing was prepared: a
// table changed since is not trusted until prepared again, and a coupling from elsewhere is never.
TEST(PipeInteraction, CloseGroupNeedsThePreparedTable) {
    GeneratedGroup g;
    generate(g, {"30 pipes", 30, 10}, 5);
    PipeInteraction interaction(g.table);
    std::vector<SoundingPitch> group = g.pipes;
    EXPECT_TRUE(interaction.closeGroupTargets(group, 100));

    PipeCouplingEntry moved = *g.table.get(3, 24);
    moved.division = 9;
    g.table.set(3, 24, moved);
    EXPECT_FALSE(interaction.closeGroupTargets(group, 100));
    interaction.prepare();
    ASSERT_TRUE(interaction.closeGroupTargets(group, 100));
    for (std::size_t i = 0; i < group.size(); ++i)
        EXPECT_NEAR(group[i].pull, PipeInteraction::pullOf(g.pipes[i], g.pipes, 100), 1e-5) << i;

    const PipeCouplingEntry elsewhere = *g.table.get(4, 24);
    group[4].coupling = &elsewhere;
    EXPECT_FALSE(interaction.closeGroupTargets(group, 100));
}

// update draws a large group in whichever form fits it, and both give the direct formula's pulls:
// within 20 cents in the linear form, beyond in bins (here every pipe its own bin).
TEST(PipeInteraction, LargeGroupsInEitherFormEqualTheDirectFormula) {
    for (const double span : {16.0, 28.0}) {
        GeneratedGroup g;
        generate(g, {"40 pipes", 40, span}, 11);
        std::vector<float> direct(g.pipes.size());
        for (std::size_t i = 0; i < g.pipes.size(); ++i) direct[i] = PipeInteraction::pullOf(g.pipes[i], g.pipes, 80);
        PipeInteraction interaction(g.table);
        std::vector<SoundingPitch> group = g.pipes;
        interaction.update(group, 80, 0, 0.02);
        for (const SoundingPitch& p : group) {
            const float expect = direct[static_cast<std::size_t>(p.rank)];
            EXPECT_NEAR(p.pull, expect, 1e-5 + 1e-5 * std::abs(expect)) << span << " cents, pipe " << p.rank;
            EXPECT_EQ(*g.table.pull(p.rank, 24), p.pull);
        }
    }
}

// A shuffled list of several sounding notes (a large group, a small one, one far away, and a
// pipe without coupling) is drawn note by note: with room reserved the notes are grouped by
// counting, without by comparison, and both give every pipe the direct formula over its own note.
TEST(PipeInteraction, UpdateDrawsEachNoteAgainstItsOwnPipes) {
    PipeVoicingTable table;
    std::vector<SoundingPitch> pipes;
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> cents(0.0, 15.0);
    const std::int32_t notes[] = {60, 67, 200};
    const int counts[] = {40, 6, 30};
    std::int32_t rank = 0;
    for (int n = 0; n < 3; ++n) {
        for (int i = 0; i < counts[n]; ++i, ++rank) {
            PipeCouplingEntry e = coupling(48 + 12 * (i % 3), i % 2, i % 4);
            e.soundingNote = notes[n];
            table.set(rank, 10, e);
        }
    }
    for (std::int32_t r = 0; r < rank; ++r)
        pipes.push_back({r, 10, table.get(r, 10), static_cast<float>(cents(rng)), 0.0f});
    pipes.push_back({rank, 10, nullptr, 3.0f, 0.0f});
    std::shuffle(pipes.begin(), pipes.end(), rng);
    std::vector<float> direct(pipes.size());
    for (const SoundingPitch& p : pipes) {
        std::vector<SoundingPitch> same;
        for (const SoundingPitch& o : pipes)
            if (p.coupling != nullptr && o.coupling != nullptr && o.coupling->soundingNote == p.coupling->soundingNote)
                same.push_back(o);
        direct[static_cast<std::size_t>(p.rank)] = p.coupling == nullptr ? 0.0f : PipeInteraction::pullOf(p, same, 60);
    }
    for (const std::size_t room : {std::size_t{0}, pipes.size()}) {
        PipeInteraction interaction(table, room);
        std::vector<SoundingPitch> drawn = pipes;
        {
            fixtures::RealtimeViolationCounter violations;
            interaction.update(drawn, 60, 0, 0.02);
            EXPECT_EQ(violations.counts().total(), 0u);
        }
        ASSERT_EQ(drawn.size(), pipes.size());
        for (std::size_t i = 1; i < drawn.size(); ++i) {
            const auto note = [](const SoundingPitch& p) { return p.coupling ? p.coupling->soundingNote : -1; };
            EXPECT_LE(note(drawn[i - 1]), note(drawn[i])) << "room " << room << ": sorted by note";
        }
        for (const SoundingPitch& p : drawn) {
            const float expect = direct[static_cast<std::size_t>(p.rank)];
            EXPECT_NEAR(p.pull, expect, 1e-5 + 1e-5 * std::abs(expect)) << "room " << room << ", pipe " << p.rank;
        }
    }
}

TEST(PipeVoicingTable, GrowsAndIgnoresKeysBeyond60) {
    PipeVoicingTable table;
    table.set(2, 61, coupling(1, 1, 1));
    EXPECT_EQ(table.ranks(), 0u);
    table.set(2, 60, coupling(1, 1, 1));
    EXPECT_EQ(table.ranks(), 3u);
    EXPECT_EQ(table.get(0, 0)->soundingNote, -1);
    EXPECT_EQ(*table.pull(1, 5), 0.0f);
    EXPECT_EQ(table.get(3, 0), nullptr);
}

TEST(SmoothingCoefficient, Cases) {
    EXPECT_EQ(smoothingCoefficient(0, 48000), 1.0f);
    EXPECT_EQ(smoothingCoefficient(10, 0), 1.0f);
    EXPECT_EQ(smoothingCoefficient(INFINITY, 48000), 1.0f);
    EXPECT_NEAR(smoothingCoefficient(10, 48000), std::exp(-1000.0 / 480000.0), 1e-7);
}

}  // namespace
}  // namespace sonnarius::engine::living
