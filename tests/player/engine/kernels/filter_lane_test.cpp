/*
 * Checks how one filter lane loads, retargets, ramps, settles and freezes, then checks that the
 * block routines give exactly the results of running the lanes singly. Coefficients come from the
 * pipe designer, enter a lane by load or retarget, move one step per rampStep and act on a stereo
 * frame in processFrame. The state tests read the lane's fields between those calls. The block
 * tests run one copy of a random lane set through the block code and another frame by frame, then
 * compare samples and filter states without tolerance.
 */
#include "player/engine/kernels/filter_lane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "player/engine/kernels/cpu_features.h"
#include "player/engine/kernels/filter_lanes.h"
#include "player/engine/kernels/pipe_design.h"

using namespace sonnarius;
using namespace sonnarius::engine::kernels;

namespace {

// Gives all three perspectives the same voicing, so a test may load any of them. With 0 dB gains
// both biquads load as off, and with mix and blend at 0 the lane is left with nothing but its
// gain.
PipeParams designed(float shelfDb, float presenceDb, float mix = 0, float blend = 0, float gain = 1) {
    PipeVoicingInput v;
    v.toneGainDb = {shelfDb, shelfDb, shelfDb};
    v.presenceGainDb = {presenceDb, presenceDb, presenceDb};
    v.lowpassMix = mix;
    v.bandMix = blend;
    v.gain = {gain, gain, gain};
    PipeParams p;
    designPipeParams(p, v, 48000.0f);
    return p;
}

// The per-frame step of a ramp from a to b over n frames. Tests compare it exactly with the lane's
// increments, so it multiplies by the reciprocal; dividing by n could round the last bit
// differently.
BiquadSet scaled(const BiquadSet& a, const BiquadSet& b, float n) {
    BiquadSet r;
    for (std::size_t i = 0; i < 5; ++i) r[i] = (b[i] - a[i]) * (1.0f / n);
    return r;
}

// Feeds a constant to both channels without calling rampStep, so a test that needs a ramp to move
// must step it itself. The default of silence lets the filter state decay.
void runFrames(FilterLane& lane, int frames, float value = 0.0f) {
    for (int i = 0; i < frames; ++i) {
        float f[2] = {value, value};
        lane.processFrame(f);
    }
}

}  // namespace

TEST(FilterLane, LoadTakesThePerspectivesValues) {
    PipeParams p = designed(6, -4);
    // Perspective p takes its gain from values[1 + p]. Three different gains show which one was
    // read: perspective 1 gives 0.7 and perspective 2 gives 0.9.
    p.values[1] = 0.5f;
    p.values[2] = 0.7f;
    p.values[3] = 0.9f;
    FilterLane lane;
    lane.load(p, 1);
    EXPECT_EQ(lane.params[FilterLane::kGain], 0.7f);
    lane.load(p, 5);  // above 2 counts as 2
    EXPECT_EQ(lane.params[FilterLane::kGain], 0.9f);
    EXPECT_TRUE(lane.shelfOn);
    EXPECT_TRUE(lane.presenceOn);
    // Each perspective's set is five values long, so perspective 2 starts at offset 10. Offset 13
    // is then its element 3, the a1 coefficient.
    EXPECT_EQ(lane.shelfCurrent[0], p.values[pipe_index::kShelf + 10]);
    EXPECT_EQ(lane.presenceNeutral[3], p.values[pipe_index::kPresenceNeutral + 13]);
    // Loading again over an active lane must clear both switches, not just set them.
    lane.load(designed(0, 0), 0);
    EXPECT_FALSE(lane.shelfOn);
    EXPECT_FALSE(lane.presenceOn);
}

// The transition rule of one biquad, case by case.
TEST(FilterLane, RetargetBiquadStateTable) {
    const PipeParams filterRecord = designed(6, 0);
    const PipeParams otherRecord = designed(-9, 0);
    const PipeParams flatRecord = designed(0, 0);
    const BiquadSet filter = {filterRecord.values[9], filterRecord.values[10], filterRecord.values[11],
                              filterRecord.values[12], filterRecord.values[13]};
    // The neutral set has its numerator equal to its denominator, so it passes the signal
    // unchanged while still having poles. That makes it a usable end point for ramps to and from a
    // filter, where the identity has no poles to move.
    const BiquadSet neutral = {filterRecord.values[39], filterRecord.values[40], filterRecord.values[41],
                               filterRecord.values[42], filterRecord.values[43]};
    const BiquadSet other = {otherRecord.values[9], otherRecord.values[10], otherRecord.values[11],
                             otherRecord.values[12], otherRecord.values[13]};

    {  // Off, to the identity: stays off, no ramp.
        FilterLane lane;
        lane.load(flatRecord, 0);
        lane.retarget(flatRecord, 0, 100);
        EXPECT_FALSE(lane.shelfOn);
        EXPECT_EQ(lane.shelfCurrent, kIdentitySet);
        EXPECT_EQ(lane.shelfTarget, kIdentitySet);
        EXPECT_EQ(lane.shelfIncrements, BiquadSet{});
    }
    {  // Off, to a filter: on from the neutral form, state cleared, ramping to the filter.
        FilterLane lane;
        lane.load(flatRecord, 0);
        // Stale state from an earlier use, which would sound as a click if switching on did not
        // clear it.
        lane.shelfState = {1, 1, 1, 1};
        lane.retarget(filterRecord, 0, 100);
        EXPECT_TRUE(lane.shelfOn);
        EXPECT_EQ(lane.shelfCurrent, neutral);
        EXPECT_EQ(lane.shelfState, (std::array<double, 4>{}));
        EXPECT_EQ(lane.shelfTarget, filter);
        EXPECT_EQ(lane.shelfIncrements, scaled(neutral, filter, 100));
        // A hundred additions of a rounded step would drift, yet the result must equal the filter
        // exactly, so the last step has to land on the target itself.
        for (int i = 0; i < 100; ++i) lane.rampStep();
        EXPECT_EQ(lane.shelfCurrent, filter);
        EXPECT_FALSE(lane.shelfSettling);
    }
    {  // On, to the identity over a ramp: to the neutral form, then settles and switches off.
        FilterLane lane;
        lane.load(filterRecord, 0);
        // Fills the shelf's state first, so that the later switch-off has something to wait for.
        runFrames(lane, 10, 0.5f);
        lane.retarget(flatRecord, 0, 100);
        EXPECT_TRUE(lane.shelfOn);
        // The switch-off is only noted here. Settling begins when the ramp ends, since until then
        // the coefficients still shape the sound.
        EXPECT_TRUE(lane.shelfOffAfterRamp);
        EXPECT_FALSE(lane.shelfSettling);
        EXPECT_EQ(lane.shelfTarget, neutral);
        for (int i = 0; i < 100; ++i) {
            lane.rampStep();
            float f[2] = {0.5f, 0.5f};
            lane.processFrame(f);
        }
        EXPECT_EQ(lane.shelfCurrent, neutral);
        EXPECT_TRUE(lane.shelfSettling);
        EXPECT_TRUE(lane.shelfOn);  // a constant input keeps the state up
        // With silent input the state dies away, and the lane then drops the shelf: coefficients
        // back to the identity and state to exact zero, ready for the next switch-on.
        runFrames(lane, 2000, 0.0f);
        EXPECT_FALSE(lane.shelfOn);
        EXPECT_FALSE(lane.shelfSettling);
        EXPECT_EQ(lane.shelfCurrent, kIdentitySet);
        EXPECT_EQ(lane.shelfState, (std::array<double, 4>{}));
    }
    {  // On, to the identity at once: neutral now, and off on the first quiet frame.
        FilterLane lane;
        lane.load(filterRecord, 0);
        // A ramp length of 0 applies the target within the call. No frame has run since load, so
        // the state is still zero and a single silent frame is enough to end the settling.
        lane.retarget(flatRecord, 0, 0);
        EXPECT_EQ(lane.shelfCurrent, neutral);
        EXPECT_TRUE(lane.shelfSettling);
        runFrames(lane, 1, 0.0f);
        EXPECT_FALSE(lane.shelfOn);
    }
    {  // On, to another filter at once.
        FilterLane lane;
        lane.load(filterRecord, 0);
        // Filter to filter needs no detour through the neutral form, and the shelf stays on with
        // nothing to settle.
        lane.retarget(otherRecord, 0, 0);
        EXPECT_TRUE(lane.shelfOn);
        EXPECT_EQ(lane.shelfCurrent, other);
        EXPECT_FALSE(lane.shelfSettling);
    }
}

// The gain falls from 1 towards 0 by 0.1 a frame and stands near 0.5 after five steps. The new
// ramp must start there: (1 − 0.5) / 10 gives a step of 0.05. Starting from the old target 0 would
// give 0.1 and a jump.
TEST(FilterLane, RetargetDuringARampStartsFromThePartlyRampedValues) {
    PipeParams a = designed(0, 0), b = designed(0, 0), c = designed(0, 0);
    a.values[1] = 1.0f;
    b.values[1] = 0.0f;
    c.values[1] = 1.0f;
    FilterLane lane;
    lane.load(a, 0);
    lane.retarget(b, 0, 10);
    for (int i = 0; i < 5; ++i) lane.rampStep();
    EXPECT_NEAR(lane.params[FilterLane::kGain], 0.5f, 1e-6);
    lane.retarget(c, 0, 10);
    EXPECT_NEAR(lane.steps[FilterLane::kGain], 0.05f, 1e-6);
    for (int i = 0; i < 10; ++i) lane.rampStep();
    // Exact again, although the half-way value was only near 0.5: the end of a ramp does not
    // inherit rounding from its start.
    EXPECT_EQ(lane.params[FilterLane::kGain], 1.0f);
    EXPECT_EQ(lane.rampFrames, 0);
}

// Freezing holds whatever the ramp had reached. After 4 of 10 steps the gain has gone from 1 to
// about 0.6 and the shelf lies between its filter and its neutral form; both must stay there.
TEST(FilterLane, FreezeKeepsPartialValuesCancelsSwitchOffAndIgnoresRetargets) {
    FilterLane lane;
    lane.load(designed(6, 0, 0.5f, 0, 1.0f), 0);
    lane.retarget(designed(0, 0, 0.5f, 0, 0.0f), 0, 10);
    EXPECT_TRUE(lane.shelfOffAfterRamp);
    for (int i = 0; i < 4; ++i) lane.rampStep();
    const auto partial = lane.params;
    const BiquadSet partialShelf = lane.shelfCurrent;
    lane.freeze();
    EXPECT_EQ(lane.params, partial);
    EXPECT_EQ(lane.shelfCurrent, partialShelf);
    EXPECT_FALSE(lane.shelfOffAfterRamp);
    EXPECT_EQ(lane.rampFrames, 0);
    // Freeze copies the gain into laneGain and picks a mode for the frozen fast path. The tone mix
    // of 0.5 is not zero, so the mode must include the tone stage.
    EXPECT_EQ(lane.laneGain, partial[FilterLane::kGain]);
    EXPECT_EQ(lane.laneMode, FilterLane::kToneActive);
    // A ramp length of 0 would apply at once on a live lane, so unchanged values show that the
    // call was ignored.
    lane.retarget(designed(-12, 3), 0, 0);
    EXPECT_EQ(lane.params, partial);
    EXPECT_EQ(lane.shelfCurrent, partialShelf);
    lane.rampStep();
    EXPECT_EQ(lane.params, partial);
    // Silence long enough for a settling shelf to switch off, as the state table shows with 2000
    // frames.
    runFrames(lane, 5000);
    EXPECT_TRUE(lane.shelfOn);  // the pending switch-off was cancelled
}

// Equality is exact, so inactive stages must be skipped or leave every bit alone; the one rounding
// allowed is that of the gain multiply.
TEST(FilterLane, NeutralLanePassesTheSignalTimesGain) {
    FilterLane lane;
    lane.load(designed(0, 0, 0, 0, 0.5f), 0);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1, 1);
    for (int i = 0; i < 100; ++i) {
        const float l = d(rng), r = d(rng);
        float f[2] = {l, r};
        lane.processFrame(f);
        EXPECT_EQ(f[0], l * 0.5f);
        EXPECT_EQ(f[1], r * 0.5f);
    }
}

// A NaN mix must take the same path as a nonzero one and reach the output. A test such as mix > 0
// is false for NaN and would treat the stage as off, in processFrame as well as in the mode chosen
// by freeze.
TEST(FilterLane, NanToneMixCountsAsActive) {
    PipeParams p = designed(0, 0);
    p.values[pipe_index::kToneMix] = std::nanf("");
    FilterLane lane;
    lane.load(p, 0);
    float f[2] = {1, 1};
    lane.processFrame(f);
    EXPECT_TRUE(std::isnan(f[0]));
    lane.freeze();
    EXPECT_EQ(lane.laneMode, FilterLane::kToneActive);
}

TEST(FilterLane, DesignLowPassHasUnitDcGainAndHalfPowerAtItsFrequency) {
    float q[5];
    designLowPass(q, 48000, 2600, 0.7071067811865476);
    // At DC z is 1, so the response is the plain sum of the numerator over that of the
    // denominator.
    EXPECT_NEAR((q[0] + q[1] + q[2]) / (1 + q[3] + q[4]), 1.0, 1e-5);
    const double w = 2 * std::numbers::pi * 2600 / 48000;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const double b0 = q[0], b1 = q[1], b2 = q[2], a1 = q[3], a2 = q[4];
    const double gain = std::abs((b0 + b1 * z1 + b2 * z1 * z1) / (1.0 + a1 * z1 + a2 * z1 * z1));
    // Half power is 10·log10(0.5) = −3.0103 dB, which a second-order low-pass with Q = 1/√2 has at
    // its corner.
    EXPECT_NEAR(20 * std::log10(gain), -3.0103, 0.01);
}

// ---- Block forms against lane-by-lane processing ----

namespace {

// Entry j of each vector belongs to lane j. Everything is held by value, so copying a set gives an
// independent twin with the same state and signal.
struct LaneSet {
    std::vector<FilterLane> lanes;
    std::vector<std::vector<float>> left, right;
};

// Builds lanes with each stage often exactly off, because off stages select different paths in the
// block code: the shelf and presence are flat half the time, the tone mix is 0 in 40% and the band
// blend in 70% of draws. Otherwise the biquad gains span −12 to 12 dB.
LaneSet randomLanes(std::mt19937& rng, int count, int frames, bool freeze) {
    std::uniform_real_distribution<float> u(0, 1);
    LaneSet set;
    for (int j = 0; j < count; ++j) {
        const float shelf = u(rng) < 0.5f ? 0.0f : u(rng) * 24 - 12;
        const float presence = u(rng) < 0.5f ? 0.0f : u(rng) * 24 - 12;
        const float mix = u(rng) < 0.4f ? 0.0f : u(rng);
        const float blend = u(rng) < 0.7f ? 0.0f : u(rng);
        FilterLane lane;
        lane.load(designed(shelf, presence, mix, blend, 0.2f + u(rng)), j % 3);
        runFrames(lane, 3, 0.3f);  // some state
        if (u(rng) < 0.3f) {
            // Biquads that were on now carry neutral coefficients and leftover state, so they may
            // switch off in the middle of a block. This has to come before freeze, since a frozen
            // lane ignores retargets.
            lane.retarget(designed(0, 0, mix, blend, 0.5f), j % 3, 0);  // settling biquads
        }
        if (freeze) lane.freeze();
        set.lanes.push_back(lane);
        std::vector<float> l(frames), r(frames);
        for (int i = 0; i < frames; ++i) {
            l[i] = u(rng) * 2 - 1;
            r[i] = u(rng) * 2 - 1;
        }
        set.left.push_back(l);
        set.right.push_back(r);
    }
    return set;
}

// The per-frame filter of a player (frozen fast path or the full chain), frame by frame.
void referenceFrameA(FilterLane& lane, float* f) {
    if (lane.frozen && lane.laneMode == 0) {
        lane.processBiquads(f[0], f[1]);
        f[0] *= lane.laneGain;
        f[1] *= lane.laneGain;
    } else if (lane.frozen && lane.laneMode == 1) {
        // A one-pole low-pass per channel, blended in by the mix: 0 keeps the input, 1 gives the
        // low-pass alone, and a negative mix adds treble. The tone stage must run before the
        // biquads to match the block's order.
        for (int ch = 0; ch < 2; ++ch) {
            float& s = lane.toneState[ch];
            s = s + (f[ch] - s) * lane.laneToneCoefficient;
            f[ch] = f[ch] + (s - f[ch]) * lane.laneToneMix;
        }
        lane.processBiquads(f[0], f[1]);
        f[0] *= lane.laneGain;
        f[1] *= lane.laneGain;
    } else {
        lane.processFrame(f);
    }
}

// Overwrites the signals in place, as the block call does. Lanes share no state, so finishing one
// lane before starting the next gives the same result as going frame by frame across them.
void runReference(LaneSet& set, int count, int frames, bool formA) {
    for (int j = 0; j < count; ++j) {
        for (int i = 0; i < frames; ++i) {
            float f[2] = {set.left[j][i], set.right[j][i]};
            if (formA) {
                referenceFrameA(set.lanes[j], f);
            } else {
                set.lanes[j].processFrame(f);
            }
            set.left[j][i] = f[0];
            set.right[j][i] = f[1];
        }
    }
}

// The pointers lead into the set's own vectors, so the set must not grow or move until the call
// returns. The full count is passed on, even when it is above the eight lanes a call handles.
void runBlock(LaneSet& set, int count, int frames, bool formA, bool lowpassLanes, bool wide) {
    std::vector<FilterLane*> lanes;
    std::vector<float*> l, r;
    for (std::size_t j = 0; j < set.lanes.size(); ++j) {
        lanes.push_back(&set.lanes[j]);
        l.push_back(set.left[j].data());
        r.push_back(set.right[j].data());
    }
    if (formA) {
        processFilterLanesA(lanes.data(), l.data(), r.data(), count, frames, lowpassLanes, wide);
    } else {
        processFilterLanesB(lanes.data(), l.data(), r.data(), count, frames, lowpassLanes, wide);
    }
}

}  // namespace

// The trial number varies lane count, length, form and the two switches at different periods. 37
// frames leave a remainder after groups of 4 or 8, while 256 leave none. The low-pass and wide
// switches choose a route and must not change a bit.
TEST(FilterLanes, BlockFormsEqualLaneByLaneProcessing) {
    const bool wide = processorHasAvx2Fma();
    std::mt19937 rng(11);
    for (int trial = 0; trial < 60; ++trial) {
        const int count = 1 + trial % 9;
        const int frames = trial % 2 ? 256 : 37;
        const bool formA = trial % 3 != 0;
        LaneSet block = randomLanes(rng, count, frames, formA);
        // Copied before the run, because the block call changes both the lanes and the samples.
        LaneSet reference = block;
        runBlock(block, count, frames, formA, trial % 4 != 1, wide && trial % 5 != 2);
        // With nine lanes the block call takes eight. The reference skips the ninth too, so the
        // sample comparison over all lanes also checks that its signal was left untouched.
        const int used = std::min(count, 8);
        runReference(reference, used, frames, formA);
        for (int j = 0; j < count; ++j) {
            for (int i = 0; i < frames; ++i) {
                ASSERT_EQ(block.left[j][i], reference.left[j][i])
                    << "trial " << trial << " lane " << j << " frame " << i;
                ASSERT_EQ(block.right[j][i], reference.right[j][i]) << "trial " << trial << " lane " << j;
            }
            if (j < used) {
                EXPECT_EQ(block.lanes[j].shelfOn, reference.lanes[j].shelfOn);
                EXPECT_EQ(block.lanes[j].shelfState, reference.lanes[j].shelfState);
                EXPECT_EQ(block.lanes[j].toneState, reference.lanes[j].toneState);
            }
        }
    }
}

// Tests the one-pole and biquad routines directly for 1 to 8 lanes, so that full and partly filled
// vectors are covered. Many lanes at once, the wide variant and one lane at a time must all agree
// exactly.
TEST(FilterLanes, VectorRoutinesEqualSingleLanes) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int count = 1; count <= 8; ++count) {
        const int frames = 61;
        std::vector<std::vector<float>> l(count, std::vector<float>(frames)), r = l;
        for (auto& v : l)
            for (float& x : v) x = u(rng);
        for (auto& v : r)
            for (float& x : v) x = u(rng);
        std::vector<std::array<float, 2>> states(count);
        std::vector<float> c(count), m(count);
        std::vector<std::array<double, 4>> bstates(count);
        std::vector<BiquadSet> sets(count);
        for (int j = 0; j < count; ++j) {
            states[j] = {u(rng), u(rng)};
            // Coefficients lie between 0.1 and 0.9, which keeps the one-pole stable; mixes of both
            // signs are used.
            c[j] = 0.5f + 0.4f * u(rng);
            m[j] = u(rng);
            bstates[j] = {0.1 * u(rng), 0.1 * u(rng), 0.0, 0.0};
            const PipeParams p = designed(6 * u(rng) + 1, 0);
            sets[j] = {p.values[9], p.values[10], p.values[11], p.values[12], p.values[13]};
        }
        // Untouched inputs and states for the single-lane run, taken before the routines below
        // write through pointers into the originals.
        auto l1 = l, r1 = r;
        auto states1 = states;
        auto bstates1 = bstates;
        std::vector<float*> sp, lp, rp;
        std::vector<std::array<double, 4>*> bp;
        std::vector<const BiquadSet*> setp;
        for (int j = 0; j < count; ++j) {
            sp.push_back(states[j].data());
            lp.push_back(l[j].data());
            rp.push_back(r[j].data());
            bp.push_back(&bstates[j]);
            setp.push_back(&sets[j]);
        }
        auto lo = l, ro = r;
        auto statesWide = states;
        onePoleLanes(sp.data(), c.data(), m.data(), lp.data(), rp.data(), count, frames);
        if (processorHasAvx2Fma()) {
            std::vector<float*> swp, lop, rop;
            for (int j = 0; j < count; ++j) {
                swp.push_back(statesWide[j].data());
                lop.push_back(lo[j].data());
                rop.push_back(ro[j].data());
            }
            onePoleLanesWide(swp.data(), c.data(), m.data(), lop.data(), rop.data(), count, frames);
            EXPECT_EQ(lo, l) << count << " lanes, wide one-pole";
            EXPECT_EQ(ro, r) << count << " lanes, wide one-pole";
            EXPECT_EQ(statesWide, states) << count << " lanes, wide one-pole";
        }
        // Here l and r already hold the one-pole output, which is the biquads' input, so the wide
        // biquads need fresh copies taken at this point.
        auto lw = l, rw = r;
        auto bstatesWide = bstates;
        biquadLanes(bp.data(), setp.data(), lp.data(), rp.data(), count, frames);
        if (processorHasAvx2Fma()) {
            std::vector<float*> lwp, rwp;
            std::vector<std::array<double, 4>*> bwp;
            for (int j = 0; j < count; ++j) {
                lwp.push_back(lw[j].data());
                rwp.push_back(rw[j].data());
                bwp.push_back(&bstatesWide[j]);
            }
            biquadLanesWide(bwp.data(), setp.data(), lwp.data(), rwp.data(), count, frames);
            EXPECT_EQ(lw, l) << count << " lanes, wide";
            EXPECT_EQ(rw, r) << count << " lanes, wide";
            EXPECT_EQ(bstatesWide, bstates) << count << " lanes, wide";
        }
        // Each lane repeats the same chain alone, one-pole then biquad, as a call with a count of
        // 1. A difference would mean that a lane's result depends on its neighbours or its place
        // in the vector.
        for (int j = 0; j < count; ++j) {
            float* s1 = states1[j].data();
            float* lj = l1[j].data();
            float* rj = r1[j].data();
            onePoleLanes(&s1, &c[j], &m[j], &lj, &rj, 1, frames);
            std::array<double, 4>* b1 = &bstates1[j];
            const BiquadSet* set1 = &sets[j];
            biquadLanes(&b1, &set1, &lj, &rj, 1, frames);
            EXPECT_EQ(l[j], l1[j]) << count << " lanes, lane " << j;
            EXPECT_EQ(r[j], r1[j]) << count << " lanes, lane " << j;
            EXPECT_EQ(states[j], states1[j]);
            EXPECT_EQ(bstates[j], bstates1[j]);
        }
    }
}
