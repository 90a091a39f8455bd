/*
 * Checks the step from a pipe's voicing to the filter coefficients and gains that a lane runs on,
 * and the publishing of such a record to the shared tables. Expected coefficients are worked out
 * here in double precision from their formulas, while filters are judged by their response or by
 * the designer's own error measure. Some tests load the designed record into a real lane and
 * measure its output, so designer and lane must agree on the layout of the values. The last test
 * covers publishing, where the live table keeps one value of its own.
 */
#include "player/engine/kernels/pipe_design.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "player/engine/kernels/filter_lane.h"

using namespace sonnarius;
using namespace sonnarius::engine::kernels;

namespace {

// The same rate as the 48000.0f given to the designer, in double so that the expected values add
// no float rounding.
constexpr double kDesignRate = 48000.0;

// Coefficients are stored in the order b0, b1, b2, a1, a2, with one set of five per perspective.
BiquadSet setAt(const PipeParams& p, std::size_t at) {
    return {p.values[at], p.values[at + 1], p.values[at + 2], p.values[at + 3], p.values[at + 4]};
}

// |H| in dB of a digital biquad at f.
double digitalGainDb(const Biquad& q, double fs, double f) {
    const double w = 2.0 * std::numbers::pi * f / fs;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> num = q.b0 + q.b1 * z1 + q.b2 * z1 * z1;
    const std::complex<double> den = 1.0 + q.a1 * z1 + q.a2 * z1 * z1;
    return 20.0 * std::log10(std::abs(num / den));
}

// Steady amplitude of a frame-alternating ±1 signal (the Nyquist frequency) through the lane.
double nyquistGain(FilterLane lane) {
    float last = 0;
    for (int i = 0; i < 4000; ++i) {
        float frame[2] = {i % 2 ? -1.0f : 1.0f, 0.0f};
        lane.processFrame(frame);
        last = frame[0];
    }
    return std::fabs(last);
}

}  // namespace

TEST(PipeDesign, DefaultVoicingGivesNeutralRecordWithPolesAtTheDefaultFrequencies) {
    PipeParams p;
    // Designing must leave the generation alone; counting it up is the job of publishing.
    p.generation = 7;
    designPipeParams(p, PipeVoicingInput{}, 48000.0f);
    EXPECT_EQ(p.generation, 7u);
    // Value 0 is the pitch ratio and values 1 to 3 are the gains of the three perspectives, all 1
    // by default.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(p.values[i], 1.0f) << i;
    EXPECT_EQ(p.values[pipe_index::kToneMix], 0.0f);
    EXPECT_EQ(p.values[pipe_index::kBandBlend], 0.0f);
    for (std::size_t q = 0; q < 3; ++q) {
        EXPECT_EQ(setAt(p, pipe_index::kShelf + 5 * q), kIdentitySet);
        EXPECT_EQ(setAt(p, pipe_index::kPresence + 5 * q), kIdentitySet);
        // Neutral: numerator = denominator, with the 0 dB poles (shelf ζ = 1/√2 at 3 kHz,
        // presence ζ = 1/2 at 1.5 kHz), so a2 = e^(−2ζ·w0).
        const BiquadSet shelf = setAt(p, pipe_index::kShelfNeutral + 5 * q);
        const BiquadSet presence = setAt(p, pipe_index::kPresenceNeutral + 5 * q);
        for (const BiquadSet& n : {shelf, presence}) {
            EXPECT_EQ(n[0], 1.0f);
            EXPECT_EQ(n[1], n[3]);
            EXPECT_EQ(n[2], n[4]);
        }
        const double w3000 = 2 * std::numbers::pi * 3000 / kDesignRate,
                     w1500 = 2 * std::numbers::pi * 1500 / kDesignRate;
        // a2 is the product of the two poles. For the shelf w0 is 0.3927, so a2 = e^(−0.5554) ≈
        // 0.574; for the presence w0 is 0.1963 and a2 ≈ 0.822.
        EXPECT_NEAR(shelf[4], std::exp(-std::sqrt(2.0) * w3000), 1e-6);
        EXPECT_NEAR(presence[4], std::exp(-w1500), 1e-6);
    }
    // Tone coefficient from the default 2600 Hz; band edges 120 and 6500 Hz.
    EXPECT_NEAR(p.values[pipe_index::kToneCoefficient], 1 - std::exp(-2 * std::numbers::pi * 2600 / kDesignRate), 1e-6);
    // The one-pole coefficient is 1 − e^(−2πf/fs). At 120 Hz that is about 0.0156, small enough to
    // warrant the tighter tolerance.
    EXPECT_NEAR(p.values[pipe_index::kBandLower], 1 - std::exp(-2 * std::numbers::pi * 120 / kDesignRate), 1e-7);
    EXPECT_NEAR(p.values[pipe_index::kBandUpper], 1 - std::exp(-2 * std::numbers::pi * 6500 / kDesignRate), 1e-6);
}

TEST(PipeDesign, ValuesAreCleanedAndLimited) {
    struct Case {
        float cents;
        float gain;
        float expectRatio;
        float expectGain;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The ratio is 2^(cents / 1200), with cents held to ±1200: 1300 gives 2 and −5000 gives 0.5. A
    // value that is not finite falls back to its default instead of a limit, so infinite cents
    // give 1. Gains are held to 0..8, so 9 becomes 8 and −1 becomes 0.
    for (const Case& c : {Case{1300, 1, 2.0f, 1}, Case{-5000, 0.5f, 0.5f, 0.5f}, Case{nan, nan, 1.0f, 1.0f},
                          Case{inf, 9, 1.0f, 8.0f}, Case{1200, -1, 2.0f, 0.0f}, Case{600, 2, std::sqrt(2.0f), 2}}) {
        PipeVoicingInput v;
        v.pitchCents = c.cents;
        v.gain = {c.gain, c.gain, c.gain};
        PipeParams p;
        designPipeParams(p, v, 48000.0f);
        EXPECT_FLOAT_EQ(p.values[0], c.expectRatio) << c.cents;
        EXPECT_FLOAT_EQ(p.values[2], c.expectGain) << c.gain;
    }
    // The rate is held to the engine's bounds: a tiny one designs at 8 kHz, a huge one at 384 kHz, and
    // a NaN (no engine has one) at the lowest, not at a rate assumed for it.
    PipeParams a, b;
    designPipeParams(a, PipeVoicingInput{}, 100.0f);
    designPipeParams(b, PipeVoicingInput{}, 8000.0f);
    EXPECT_EQ(a.values, b.values);
    designPipeParams(a, PipeVoicingInput{}, 1e7f);
    designPipeParams(b, PipeVoicingInput{}, 384000.0f);
    EXPECT_EQ(a.values, b.values);
    designPipeParams(a, PipeVoicingInput{}, nan);
    designPipeParams(b, PipeVoicingInput{}, 8000.0f);
    EXPECT_EQ(a.values, b.values);
}

// Gains above 36 dB design as 36 dB. Gains within 9e-6 dB of zero, and NaN, must give the exact
// identity, because a lane switches a biquad off by that and would otherwise run a filter with no
// audible effect.
TEST(PipeDesign, GainsBeyondTheLimitsAndBelowTheThreshold) {
    const PeakingDesign at40 = designPeakingBiquad(kDesignRate, 3000, 40, BiquadKind::Shelf);
    const PeakingDesign at36 = designPeakingBiquad(kDesignRate, 3000, 36, BiquadKind::Shelf);
    EXPECT_EQ(at40.filter, at36.filter);
    for (const double g : {0.0, 9e-6, -9e-6, std::nan("")}) {
        const PeakingDesign d = designPeakingBiquad(kDesignRate, 3000, g, BiquadKind::Presence);
        EXPECT_EQ(d.filter, kIdentityBiquad) << g;
        EXPECT_TRUE(d.matched);  // the identity at ≥ 500 Hz counts as matched: neutral of the matched form
    }
    // Below 500 Hz the neutral form comes from the prototype with amplitude 1, that is 0 dB, so a
    // ramp to or from it stays within one family of filters.
    const PeakingDesign low = designPeakingBiquad(kDesignRate, 400, 0.0, BiquadKind::Presence);
    EXPECT_FALSE(low.matched);
    EXPECT_EQ(low.neutral, designPrototypeBiquad(kDesignRate, 400, 1.0, BiquadKind::Presence));
}

TEST(PipeDesign, MatchSearchRunsFromFiveHundredHertz) {
    const PeakingDesign at400 = designPeakingBiquad(kDesignRate, 400, 6, BiquadKind::Presence);
    EXPECT_FALSE(at400.matched);
    // The prototype takes the square root of the linear gain, hence the 40: 6 dB gives 10^0.15 ≈
    // 1.41, whose square is about 2.
    const double a = std::pow(10.0, 6 / 40.0);
    EXPECT_EQ(at400.filter, designPrototypeBiquad(kDesignRate, 400, a, BiquadKind::Presence));
    const PeakingDesign at500 = designPeakingBiquad(kDesignRate, 500, 6, BiquadKind::Presence);
    EXPECT_NE(at500.filter, designPrototypeBiquad(kDesignRate, 500, a, BiquadKind::Presence));
    EXPECT_TRUE(at500.matched);
}

// Sweeps rates, kinds, centres and gains, since the search must hold up near Nyquist and at the
// gain limits. The prototype is the fallback, so the chosen filter may not have a larger error;
// 1e-12 allows for rounding.
TEST(PipeDesign, DesignedFilterIsNeverWorseThanThePrototypeAndMeetsItsGain) {
    for (const double fs : {44100.0, 48000.0, 96000.0}) {
        for (const BiquadKind kind : {BiquadKind::Shelf, BiquadKind::Presence}) {
            for (const double f : {300.0, 800.0, 1500.0, 3000.0, 8000.0, 15000.0}) {
                for (const double g : {-24.0, -6.0, -1.0, 0.5, 3.0, 12.0, 36.0}) {
                    const PeakingDesign d = designPeakingBiquad(fs, f, g, kind);
                    const double a = std::pow(10.0, g / 40.0);
                    const Biquad proto = designPrototypeBiquad(fs, f, a, kind);
                    const double designed = biquadDesignError(d.filter, fs, f, a, kind);
                    EXPECT_LE(designed, biquadDesignError(proto, fs, f, a, kind) + 1e-12)
                        << fs << " " << f << " " << g << " kind " << static_cast<int>(kind);
                    // Stable, and at the centre the gain of the analog prototype (g for presence,
                    // g/2 for the shelf's midpoint) where the bilinear warp is small.
                    EXPECT_LT(std::fabs(d.filter.a2), 1.0);
                    // At 48 kHz this checks centres up to 6 kHz. The tolerance grows with the
                    // gain: a 12 dB presence may miss by 0.7 dB and a 0.5 dB one by 0.125 dB.
                    if (f <= fs / 8) {
                        const double expected = kind == BiquadKind::Presence ? g : g / 2;
                        EXPECT_NEAR(digitalGainDb(d.filter, fs, f), expected, 0.05 * std::fabs(g) + 0.1)
                            << fs << " " << f << " " << g;
                    }
                }
            }
        }
    }
}

TEST(PipeDesign, WindBrightnessSwitchesTheToneStageOnAtItsReferenceFrequency) {
    PipeVoicingInput v;
    v.brightnessGainDb = -6;
    v.brightnessFreqHz = 3000;
    PipeParams p;
    designPipeParams(p, v, 48000.0f);
    EXPECT_NEAR(p.values[pipe_index::kToneCoefficient], 1 - std::exp(-2 * std::numbers::pi * 3000 / kDesignRate), 1e-6);
    FilterLane lane;
    lane.load(p, 0);
    // At Nyquist the one-pole passes c / (2 − c). With c ≈ 0.325 at 3 kHz that is 0.194, so a mix
    // m gives a gain of 1 − 0.806·m. Reaching −6 dB, or 0.501, therefore takes a mix of about 0.62
    // although none was voiced.
    EXPECT_NEAR(20 * std::log10(nyquistGain(lane)), -6.0, 0.01);

    // On top of a voiced mix the Nyquist gain moves by the factor again.
    v.lowpassMix = 0.5f;
    v.lowpassHz = 2000;
    PipeParams voiced, plain;
    designPipeParams(voiced, v, 48000.0f);
    v.brightnessGainDb = 0;
    designPipeParams(plain, v, 48000.0f);
    FilterLane a, b;
    a.load(voiced, 0);
    b.load(plain, 0);
    // Dividing by the lane without brightness removes the voiced mix's own loss, leaving the
    // brightness factor alone.
    EXPECT_NEAR(20 * std::log10(nyquistGain(a) / nyquistGain(b)), -6.0, 0.01);

    // The mix never leaves −4..1.
    for (const float g : {-24.0f, -100.0f, 12.0f, 50.0f}) {
        // These gains push at both ends. Even a full mix leaves some signal at Nyquist, so −24 dB
        // would ask for more than 1, and +50 dB taken literally would need a mix far below −4.
        v.brightnessGainDb = g;
        for (const float mix : {0.0f, 1.0f}) {
            v.lowpassMix = mix;
            designPipeParams(p, v, 48000.0f);
            EXPECT_GE(p.values[pipe_index::kToneMix], -4.0f);
            EXPECT_LE(p.values[pipe_index::kToneMix], 1.0f);
        }
    }
}

TEST(PipeDesign, BandUpperEdgeIsRaisedToTheLowerEdgeAndHeldBelowNyquist) {
    PipeVoicingInput v;
    v.bandLowHz = 2000;
    v.bandHighHz = 1000;
    PipeParams p;
    designPipeParams(p, v, 48000.0f);
    // With the edges crossed, both must come from 2000 Hz, so the coefficients are equal to the
    // bit and the band has no negative width.
    EXPECT_EQ(p.values[pipe_index::kBandUpper], p.values[pipe_index::kBandLower]);
    v.bandHighHz = 90000;
    designPipeParams(p, v, 48000.0f);
    // 90 kHz is held to 0.49 of the rate, 23520 Hz at 48 kHz, which gives a coefficient of about
    // 0.954.
    EXPECT_NEAR(p.values[pipe_index::kBandUpper], 1 - std::exp(-2 * std::numbers::pi * 0.49), 1e-6);
}

// The designed table takes the record whole. The live table takes all but value 0, the pitch ratio
// drawn while playing, which a new voicing must not reset. Each table counts its own generation,
// so 0 becomes 1 in one and 4 becomes 5 in the other.
TEST(PipeDesign, PublishKeepsTheDrawnPitchAndBumpsBothGenerations) {
    PipeParamTables tables(2);
    PipeParams record;
    designPipeParams(record, PipeVoicingInput{}, 48000.0f);
    record.values[2] = 0.25f;
    // Slots run rank by rank, so the index is the rank times the keys per rank, plus the key.
    const std::size_t index = 1 * settings::kKeysPerRank + 5;
    tables.live[index].values[0] = 1.01f;  // drawn by the pipe attraction
    tables.live[index].generation = 4;
    publishPipeParams(tables, 1, 5, record);
    EXPECT_EQ(tables.designed[index].generation, 1u);
    EXPECT_EQ(tables.live[index].generation, 5u);
    EXPECT_EQ(tables.designed[index].values, record.values);
    EXPECT_FLOAT_EQ(tables.live[index].values[0], 1.01f);
    EXPECT_FLOAT_EQ(tables.live[index].values[2], 0.25f);
    // Outside the tables nothing is written.
    publishPipeParams(tables, 2, 0, record);
    publishPipeParams(tables, 0, 61, record);
    for (const PipeParams& p : tables.designed) EXPECT_LE(p.generation, 1u);
}
