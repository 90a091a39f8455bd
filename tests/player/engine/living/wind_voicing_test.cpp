// The wind and the pitch drawing reaching sounding pipes: the live records they move and the audio
// the sample render job makes from them.
#include "player/engine/living/wind_voicing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

#include "player/engine/kernels/pipe_design.h"
#include "player/engine/living/living_organ.h"
#include "player/engine/living/wind_shelf.h"
#include "player/engine/voice/voice.h"
#include "tests/player/engine/render/sample_voice_fixture.h"
#include "tests/support/realtime/realtime_guard.h"

namespace sonnarius::engine::living {
namespace {

namespace ix = kernels::pipe_index;
using testing::GeneratedPipes;
using testing::PlayerRig;

constexpr std::int32_t kVoicedKey = 24;  // MIDI 60
constexpr std::uint64_t kBlock = 256;

kernels::PipeParamTables neutralTables(std::size_t ranks) {
    kernels::PipeParamTables t(ranks);
    std::fill(t.designed.begin(), t.designed.end(), voice::neutralPipeParams());
    std::fill(t.live.begin(), t.live.end(), voice::neutralPipeParams());
    return t;
}

// A wind whose one rank (chest 0) sags to a pressure factor well below 1 once it draws `demand`.
WindModel sagWind(std::int32_t ranks, float consumption) {
    WindModel wind(8);
    wind.configure(0.1, 0, 10);  // fast, no overshoot, a small reservoir
    wind.setChest(0, 5, 0);
    for (std::int32_t r = 0; r < ranks; ++r) {
        WindRankEntry e;
        e.rankId = 100 + r;
        e.chest = 0;
        e.consumption = consumption;
        wind.setPipe(r, e);
    }
    wind.recomputeStaticDemand();
    return wind;
}

// The frequency of the left channel from its upward zero crossings (linearly placed) in [from, to).
double measuredHz(const std::vector<float>& stereo, std::size_t from, std::size_t to, double rate = 48000) {
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t f = from + 1; f < to; ++f) {
        const double a = stereo[2 * (f - 1)], b = stereo[2 * f];
        if (a < 0 && b >= 0) {
            const double at = static_cast<double>(f - 1) + a / (a - b);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

using testing::rms;

double cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

// The magnitude in dB of a stored biquad (b0, b1, b2, a1, a2) at `hz`, 48 kHz.
double biquadDb(const float* q, double hz) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / 48000.0);
    const std::complex<double> z2 = z1 * z1;
    const auto h = (static_cast<double>(q[0]) + static_cast<double>(q[1]) * z1 + static_cast<double>(q[2]) * z2) /
                   (1.0 + static_cast<double>(q[3]) * z1 + static_cast<double>(q[4]) * z2);
    return 20.0 * std::log10(std::abs(h));
}

double biquadDb(const kernels::Biquad& b, double hz) {
    const float q[5] = {static_cast<float>(b.b0), static_cast<float>(b.b1), static_cast<float>(b.b2),
                        static_cast<float>(b.a1), static_cast<float>(b.a2)};
    return biquadDb(q, hz);
}

// A sagged wind whose rank moves only its brightness (no pitch or level coefficient), so that the
// shelves alone change the sound and the record.
WindModel brightnessOnlyWind(float consumption, double timeConstant = 0.1) {
    WindModel wind(8);
    wind.configure(timeConstant, 0, 10);
    wind.setChest(0, 5, 0);
    WindRankEntry e;
    e.rankId = 100;
    e.chest = 0;
    e.consumption = consumption;
    e.pitchCoefficient = 0;
    e.levelCoefficient = 0;
    wind.setPipe(0, e);
    wind.recomputeStaticDemand();
    return wind;
}

// The sample players over generated pipes with live records, and the living organ's wind and
// drawing ticking before every 256-frame pass as the block coordinator calls it.
struct WindRig {
    // `withTables` false: the players take neutral records of their own (no live records at all).
    WindRig(std::int32_t ranks, WindModel model, double windPercent, bool withOrgan = true, bool withTables = true,
            double hz = 440.0)
        : params(neutralTables(static_cast<std::size_t>(ranks))), wind(std::move(model)) {
        for (std::int32_t r = 0; r < ranks; ++r) pipes.addPipe(r, kVoicedKey, hz);
        render::SlotPlayersSetup setup;
        setup.params = withTables ? &params : nullptr;
        rig = std::make_unique<PlayerRig>(pipes, render::SampleJobOptions{}, setup);
        voicing = std::make_unique<LivePipeVoicing>(params, wind, WindVoicingOptions{windPercent, false}, 48000.0f);
        if (!withOrgan) return;
        LivingOrganParts parts;
        parts.wind = &wind;
        parts.voicing = voicing.get();
        parts.pitch = {&interaction, &couplings, voicing.get(), 0.0, 0.05};
        living = std::make_unique<LivingOrgan>(parts, rig->pool());
        living->connectRecordRefresh(&rig->players());
    }
    void render(std::uint64_t blocks) {
        for (std::uint64_t b = 0; b < blocks; ++b) {
            if (living) living->beforeSubBlocks(kBlock);
            const auto part = rig->pass(kBlock);
            out.insert(out.end(), part.begin(), part.end());
        }
    }
    std::size_t now() const { return out.size() / 2; }

    GeneratedPipes pipes;
    kernels::PipeParamTables params;
    WindModel wind;
    PipeVoicingTable couplings;
    PipeInteraction interaction{couplings};
    std::unique_ptr<PlayerRig> rig;
    std::unique_ptr<LivePipeVoicing> voicing;
    std::unique_ptr<LivingOrgan> living;
    std::vector<float> out;
};

// A sagging chest moves a pipe's live record by the rank's coefficients (pitch, level, and the
// tone low-pass in its form); off, or at the designed values, the record is left alone and its
// generation stays.
TEST(LivePipeVoicing, RecordFollowsTheChestPressureOnlyWhenTheWindIsOn) {
    WindModel wind = sagWind(1, 20);
    std::vector<WindPipe> one{{0, kVoicedKey}};
    for (int i = 0; i < 100; ++i) wind.step(one, 0.02);
    const double e = (wind.rankPressure(0) - 1.0) * 10.0;
    ASSERT_LT(e, -3.0) << "the reservoir sags";

    struct Case {
        double percent;
        bool lowpass;
        double pitchCents, levelDb;
        bool rewritten;
    };
    for (const Case c : {Case{0, false, 0, 0, false}, Case{100, false, 3.5 * e, 0.9 * e, true},
                         Case{50, true, 3.5 * e / 2, 0.9 * e / 2, true}}) {
        kernels::PipeParamTables tables = neutralTables(1);
        tables.designed[kVoicedKey].values[ix::kGain + 1] = 0.5f;
        tables.live[kVoicedKey] = tables.designed[kVoicedKey];
        LivePipeVoicing voicing(tables, wind, {c.percent, c.lowpass}, 48000.0f);  // takes the sagged effect
        EXPECT_EQ(voicing.refresh(0, kVoicedKey), c.rewritten) << c.percent;
        const settings::PipeParams& live = tables.live[kVoicedKey];
        EXPECT_EQ(live.generation, c.rewritten ? 1u : 0u);
        EXPECT_NEAR(1200.0 * std::log2(live.values[ix::kPitchRatio]), c.pitchCents, 1e-3);
        EXPECT_NEAR(20.0 * std::log10(live.values[ix::kGain + 1] / 0.5), c.levelDb, 1e-3);
        settings::PipeParams tone = tables.designed[kVoicedKey];
        if (c.lowpass) kernels::applyBrightness(tone, static_cast<float>(e / 2), 3000.0f, 48000.0f);
        EXPECT_FLOAT_EQ(live.values[ix::kToneMix], tone.values[ix::kToneMix]);
        EXPECT_FLOAT_EQ(live.values[ix::kToneCoefficient], tone.values[ix::kToneCoefficient]);
        EXPECT_FALSE(voicing.refresh(0, kVoicedKey)) << "nothing moved since";
        EXPECT_FALSE(voicing.refresh(1, kVoicedKey)) << "outside the tables";
    }
}

// A drawn pitch multiplies the live ratio; a pull below the restart threshold keeps the record.
TEST(LivePipeVoicing, DrawnPitchMovesTheRatioPastTheRestartThreshold) {
    WindModel wind(4);
    kernels::PipeParamTables tables = neutralTables(2);
    LivePipeVoicing voicing(tables, wind, {0, false}, 48000.0f);
    EXPECT_FALSE(voicing.engaged());
    voicing.applyPull(1, 3, 0.005f);
    EXPECT_FALSE(voicing.refresh(1, 3)) << "half the 0.01 cent threshold";
    voicing.applyPull(1, 3, -7.0f);
    EXPECT_TRUE(voicing.engaged());
    EXPECT_TRUE(voicing.refresh(1, 3));
    EXPECT_NEAR(1200.0 * std::log2(tables.live[61 + 3].values[ix::kPitchRatio]), -7.0, 1e-3);
    EXPECT_FLOAT_EQ(tables.live[61 + 3].values[ix::kGain], 1.0f);
    EXPECT_FLOAT_EQ(voicing.pitchCents(1, 3), 0.0f) << "the drawing starts from the designed pitch";
}

// A held chord of the rendered players draws the reservoir down to its overload target; once the
// keys are released the pressure comes back to 1.
TEST(LivingOrganWind, ReservoirSagsUnderAHeldChordAndRecoversAfterIt) {
    WindRig rig(3, sagWind(3, 6), 100);
    fixtures::RealtimeViolationCounter violations;
    rig.render(10);
    for (std::int32_t r = 0; r < 3; ++r) rig.rig->pool().startPipeVoice(r, kVoicedKey);
    std::vector<float> pressure;
    for (int b = 0; b < 160; ++b) {
        rig.render(1);
        pressure.push_back(rig.wind.pressure());
    }
    const float lowest = *std::min_element(pressure.begin(), pressure.end());
    EXPECT_NEAR(lowest, 0.64f, 0.005f) << "demand 18 on a reservoir of 10: 1 − 0.45 × 0.8";
    EXPECT_NEAR(pressure.back(), 0.64f, 0.005f) << "held at the sagged level";
    for (std::int32_t r = 0; r < 3; ++r) rig.rig->pool().releasePipeVoice(r, kVoicedKey);
    rig.render(200);
    EXPECT_NEAR(rig.wind.pressure(), 1.0f, 1e-3f);
    EXPECT_EQ(violations.counts().total(), 0u);
}

// The sag moves a held pipe's sound: its rendered pitch by the rank's cents per 10 % and its level
// by the decibels per 10 %, against the same pipe rendered with the wind effect off.
TEST(LivingOrganWind, PressureSagMovesAHeldPipesRenderedPitchAndLevel) {
    std::vector<float> rendered[2];
    float factor = 1;
    for (int on = 0; on < 2; ++on) {
        WindRig rig(1, sagWind(1, 20), on != 0 ? 100 : 0);
        rig.rig->pool().startPipeVoice(0, kVoicedKey);
        rig.render(300);  // 1.6 s: the reservoir (τ 0.1 s) has settled and the 40 ms ramps ended
        rendered[on] = rig.out;
        factor = rig.wind.rankPressure(0);
    }
    const double e = (factor - 1.0) * 10.0;
    ASSERT_LT(e, -3.0);
    const std::size_t from = 52000, to = 76800;
    const double off = measuredHz(rendered[0], from, to);
    ASSERT_NEAR(off, testing::wholePeriodHz(440.0), 0.01);
    EXPECT_NEAR(cents(measuredHz(rendered[1], from, to), off), 3.5 * e, 0.1);
    EXPECT_NEAR(20.0 * std::log10(rms(rendered[1], from, to) / rms(rendered[0], from, to)), 0.9 * e, 0.05);
}

// With the wind effect at 0 % the organ sounds bit for bit as without any wind, and players that
// read neutral live records sound as players without records.
TEST(LivingOrganWind, ZeroPercentRendersBitIdenticalToNoWind) {
    struct Mode {
        bool organ, tables;
    };
    std::vector<std::vector<float>> rendered;
    for (const Mode m : {Mode{false, false}, Mode{false, true}, Mode{true, true}}) {
        WindRig rig(2, sagWind(2, 20), 0, m.organ, m.tables);
        rig.rig->pool().startPipeVoice(0, kVoicedKey);
        rig.render(40);
        rig.rig->pool().startPipeVoice(1, kVoicedKey);
        rig.render(80);
        rig.rig->pool().releasePipeVoice(0, kVoicedKey);
        rig.render(60);
        if (m.organ) {
            EXPECT_LT(rig.wind.pressure(), 0.9f) << "the wind stepped";
        }
        rendered.push_back(rig.out);
    }
    EXPECT_GT(rms(rendered[0], 0, rendered[0].size() / 2), 0.05);
    for (std::size_t i = 1; i < rendered.size(); ++i) EXPECT_TRUE(rendered[i] == rendered[0]) << i;
}

// By default the brightness reaches the shelves: each perspective's live shelf is its designed
// shelf with the designed gain plus the wind's (limited to 36 dB), at the designed corner and with
// the designed neutral poles, whatever form the design took (a 300 Hz corner is bilinear). With the
// tone low-pass form the shelves stay as designed.
TEST(LivePipeVoicing, ShelvesTakeTheDesignedGainPlusTheWind) {
    WindModel wind = sagWind(1, 20);
    std::vector<WindPipe> one{{0, kVoicedKey}};
    for (int i = 0; i < 100; ++i) wind.step(one, 0.02);
    const double b = (wind.rankPressure(0) - 1.0) * 10.0;  // 1 dB per 10 %
    ASSERT_LT(b, -3.0);

    struct Case {
        float gainDb, hz;
    };
    for (const Case c : {Case{0, 3000}, Case{4, 2000}, Case{-6, 8000}, Case{35, 3000}, Case{3, 300}}) {
        settings::PipeVoicingInput v;
        v.toneGainDb = {c.gainDb, 0, c.gainDb};
        v.toneFreqHz = {c.hz, 3000, c.hz};
        settings::PipeParams designed;
        kernels::designPipeParams(designed, v, 48000.0f);
        const ShelfCorner corner = readShelfCorner(designed, 0, 48000.0);
        EXPECT_NEAR(corner.hz, c.hz, c.hz * 1e-3) << c.hz;
        EXPECT_NEAR(corner.gainDb, c.gainDb, 0.01) << c.gainDb;

        for (const bool lowpass : {false, true}) {
            kernels::PipeParamTables tables = neutralTables(1);
            tables.designed[kVoicedKey] = designed;
            tables.live[kVoicedKey] = designed;
            LivePipeVoicing voicing(tables, wind, {100, lowpass}, 48000.0f);
            EXPECT_TRUE(voicing.refresh(0, kVoicedKey));
            const settings::PipeParams& live = tables.live[kVoicedKey];
            for (std::size_t p = 0; p < 3; ++p) {
                const std::size_t at = ix::kShelf + 5 * p, neutral = ix::kShelfNeutral + 5 * p;
                for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(live.values[neutral + k], designed.values[neutral + k]);
                if (lowpass) {
                    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(live.values[at + k], designed.values[at + k]);
                    continue;
                }
                const double total = std::clamp(v.toneGainDb[p] + b, -36.0, 36.0);
                const kernels::PeakingDesign want =
                    kernels::designPeakingBiquad(48000.0, v.toneFreqHz[p], total, kernels::BiquadKind::Shelf);
                for (const double hz : {50.0, 500.0, 2000.0, 6000.0, 12000.0, 20000.0}) {
                    EXPECT_NEAR(biquadDb(&live.values[at], hz), biquadDb(want.filter, hz), 0.1)
                        << c.gainDb << " dB at " << c.hz << " Hz, perspective " << p << ", " << hz << " Hz";
                }
            }
        }
    }
}

// Under a slowly sagging reservoir a pipe's shelves are designed again only on every fifth tick
// of the pipe and only when the wind moved past 0.05 dB; each time they take the wind of that
// tick, and once the pressure settles they rest.
TEST(LivePipeVoicing, ShelvesFollowAMovingWindEveryFifthTickPastTheStep) {
    WindModel wind = brightnessOnlyWind(20, 0.8);
    kernels::PipeParamTables tables = neutralTables(1);
    settings::PipeParams designed;
    kernels::designPipeParams(designed, settings::PipeVoicingInput{}, 48000.0f);
    tables.designed[kVoicedKey] = designed;
    tables.live[kVoicedKey] = designed;
    LivePipeVoicing voicing(tables, wind, {100, false}, 48000.0f);
    EXPECT_FALSE(voicing.refresh(0, kVoicedKey)) << "full pressure: the designed shelves";
    std::vector<WindPipe> one{{0, kVoicedKey}};
    std::vector<int> rewrites;
    float written = 0;
    for (int tick = 0; tick < 200; ++tick) {
        wind.step(one, 0.02);
        voicing.beginTick();
        const float b = static_cast<float>((wind.rankPressure(0) - 1.0) * 10.0);
        const std::uint32_t before = tables.live[kVoicedKey].generation;
        const bool rewritten = voicing.refresh(0, kVoicedKey);
        EXPECT_EQ(tables.live[kVoicedKey].generation, before + (rewritten ? 1u : 0u));
        if (rewritten) {
            if (!rewrites.empty()) {
                EXPECT_EQ((tick - rewrites.back()) % 5, 0) << tick;
            }
            EXPECT_GT(std::abs(b - written), LivePipeVoicing::kShelfStepDb) << tick;
            rewrites.push_back(tick);
            written = b;
            EXPECT_NEAR(biquadDb(&tables.live[kVoicedKey].values[ix::kShelf], 23000.0), b, 0.02) << tick;
        } else if (!rewrites.empty() && (tick - rewrites.front()) % 5 == 0) {
            EXPECT_LE(std::abs(b - written), LivePipeVoicing::kShelfStepDb) << tick;
        }
    }
    ASSERT_GE(rewrites.size(), 4u) << "the sag spans several steps";
    EXPECT_LT(rewrites.back(), 175) << "settled: no redesign in the last half second";
    EXPECT_LT(written, -3.0f);
}

// The sag moves a held pipe's high partials by the brightness coefficient × the pressure change
// (the shelf's own response at that frequency) and leaves its low partials nearly alone, without
// a step on the way, and the ticks stay inside the real-time rules.
TEST(LivingOrganWind, PressureSagMovesAHeldPipesHighPartialsByTheBrightness) {
    for (const double hz : {12000.0, 440.0}) {
        std::vector<float> rendered[2];
        float factor = 1;
        for (int on = 0; on < 2; ++on) {
            WindRig rig(1, brightnessOnlyWind(20), on != 0 ? 100 : 0, true, true, hz);
            fixtures::RealtimeViolationCounter violations;
            rig.rig->pool().startPipeVoice(0, kVoicedKey);
            rig.render(300);
            EXPECT_EQ(violations.counts().total(), 0u);
            rendered[on] = rig.out;
            factor = rig.wind.rankPressure(0);
        }
        const double b = (factor - 1.0) * 10.0;
        ASSERT_LT(b, -3.0);
        const double want = 10.0 * std::log10(kernels::analogMagnitudeSquared(hz, 3000.0, std::pow(10.0, b / 40.0),
                                                                              kernels::BiquadKind::Shelf));
        const std::size_t from = 52000, to = 76800;
        EXPECT_NEAR(20.0 * std::log10(rms(rendered[1], from, to) / rms(rendered[0], from, to)), want, 0.1) << hz;
        // No piece of 5 ms leaves the range between the full and the sagged level.
        const double high = rms(rendered[0], from, to), low = rms(rendered[1], from, to);
        for (std::size_t f = 4800; f + 240 <= to; f += 240) {
            const double level = rms(rendered[1], f, f + 240);
            EXPECT_LE(level, std::max(high, low) * 1.02) << hz << " Hz at " << f;
            EXPECT_GE(level, std::min(high, low) * 0.98) << hz << " Hz at " << f;
        }
    }
}

// Two pipes of the same note, key, division and chest, 10 cents apart: each is drawn 5 cents
// towards the other, so together they sound one steady pitch halfway between instead of beating.
TEST(LivingOrganPitchDrawing, TwoClosePipesMeetHalfwayAndStopBeating) {
    struct Result {
        double hz;
        double envelopeSwing;  // largest / smallest RMS of 10 ms pieces
    };
    Result results[2];
    for (int drawn = 0; drawn < 2; ++drawn) {
        WindRig rig(2, sagWind(2, 0), 0);
        rig.params.designed[61 + kVoicedKey].values[ix::kPitchRatio] = static_cast<float>(std::exp2(10.0 / 1200.0));
        rig.params.live[61 + kVoicedKey] = rig.params.designed[61 + kVoicedKey];
        PipeCouplingEntry coupling;
        coupling.soundingNote = 60;
        coupling.key = 60;
        coupling.division = 0;
        coupling.chest = 0;
        coupling.enabled = 1;
        rig.couplings.set(0, kVoicedKey, coupling);
        rig.couplings.set(1, kVoicedKey, coupling);
        rig.living->setPitchDrawing(drawn != 0 ? 100.0 : 0.0, 0.05);
        fixtures::RealtimeViolationCounter violations;
        rig.rig->pool().startPipeVoice(0, kVoicedKey);
        rig.rig->pool().startPipeVoice(1, kVoicedKey);
        rig.render(300);
        EXPECT_EQ(violations.counts().total(), 0u);
        const std::size_t from = 52000, to = 76800;
        double low = 1e9, high = 0;
        for (std::size_t f = from; f + 480 <= to; f += 480) {
            const double level = rms(rig.out, f, f + 480);
            low = std::min(low, level);
            high = std::max(high, level);
        }
        results[drawn] = {measuredHz(rig.out, from, to), high / low};
    }
    const double base = testing::wholePeriodHz(440.0);
    EXPECT_GT(results[0].envelopeSwing, 3.0) << "undrawn, 10 cents apart: they beat";
    EXPECT_LT(results[1].envelopeSwing, 1.02) << "drawn together: one steady tone";
    EXPECT_NEAR(cents(results[1].hz, base), 5.0, 0.1);
}

}  // namespace
}  // namespace sonnarius::engine::living
