/*
 * Pins the arithmetic that turns a temperament and a concert pitch into a correction in cents for
 * a recorded pipe. A temperament is looked up by id and supplies an offset per pitch class. The
 * nominal note picks that class and is also what the recorded pitch is measured against. The a1
 * estimate and the random deviation per draw are tested apart from this path.
 */
#include "player/settings/tuning_math.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace sonnarius;
using namespace sonnarius::settings;

namespace {
// The look-up gives null for an unknown id and is dereferenced unchecked, so use only built-in ids
// here.
const settings::TemperamentCents& centsOf(const char* id) { return settings::findTemperament(id)->cents; }
double midiPitchOfHz(double hz) { return 69.0 + 12.0 * std::log2(hz / 440.0); }
}  // namespace

TEST(BuiltinTemperaments, TenRowsInOrderWithAAtZero) {
    const char* ids[] = {"equal",          "pythagorean", "meantone-quarter", "meantone-sixth", "werckmeister-iii",
                         "kirnberger-iii", "kellner",     "vallotti",         "young-ii",       "neidhardt-iii"};
    // Fatal on purpose: the loop below indexes ten entries.
    ASSERT_EQ(settings::builtinTemperaments.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(settings::builtinTemperaments[i].id, ids[i]);
        EXPECT_EQ(settings::builtinTemperaments[i].cents[9], 0.0) << ids[i];
        // Compares addresses: the look-up must return the table's own entry, which keeps the
        // reference from centsOf valid.
        EXPECT_EQ(settings::findTemperament(ids[i]), &settings::builtinTemperaments[i]);
    }
    EXPECT_EQ(settings::findTemperament("original"), nullptr);
    EXPECT_EQ(settings::findTemperament("Equal"), nullptr);
    EXPECT_EQ(settings::builtinTemperaments[2].displayName, L"Mitteltönig 1/4-Komma");
    EXPECT_EQ(settings::builtinTemperaments[3].cents[4], -1.63);
}

TEST(CentsFromTemperament, ScenarioTable) {
    struct Row {
        const char* what;
        const char* temperament;
        double note, baseHarm, recorded, chosen, original, expected;
    };
    // A known recorded pitch already contains the organ's own a1, so the original is not counted
    // again: 435 to 440 gives about 19.8 cents once. With an unknown pitch the temperament is left
    // out too, so Werckmeister's 12 for C does not appear. The quint sounds at about 67.02, class
    // 7, hence 8.
    const Row rows[] = {
        {"equal, recorded 10 cents sharp", "equal", 60, 8, 60.10, 440, 440, -10},
        {"octave rank recorded 10 cents sharp", "equal", 60, 16, 72.10, 440, 440, -10},
        {"werckmeister C in tune at 440", "werckmeister-iii", 60, 8, 60, 440, 440, 12},
        {"werckmeister A", "werckmeister-iii", 69, 8, 69, 440, 440, 0},
        {"quint rank (5 1/3) reads the pitch class of its sounding pitch", "werckmeister-iii", 60, 12,
         60 + 12 * std::log2(1.5), 440, 440, 8},
        {"unknown recorded pitch: only the concert shift", "werckmeister-iii", 60, 8, std::nan(""), 440, 435,
         1200 * std::log2(440.0 / 435.0)},
        {"recorded pitch 0 counts as unknown", "equal", 60, 8, 0, 440, 440, 0},
        {"a1 moved to 415 from an organ recorded at 440", "equal", 69, 8, 69, 415, 440,
         1200 * std::log2(415.0 / 440.0)},
        {"organ recorded at 435 tuned to equal 440", "equal", 69, 8, midiPitchOfHz(435), 440, 435,
         1200 * std::log2(440.0 / 435.0)},
    };
    for (const Row& r : rows) {
        EXPECT_NEAR(settings::centsFromTemperament(centsOf(r.temperament), r.note, r.baseHarm, r.recorded, r.chosen,
                                                   r.original),
                    r.expected, 1e-9)
            << r.what;
    }
}

TEST(NominalNote, BaseHarmonicMovesByOctavesAndBadValuesKeepTheNote) {
    EXPECT_DOUBLE_EQ(settings::nominalNote(60, 8), 60);
    EXPECT_DOUBLE_EQ(settings::nominalNote(60, 16), 72);
    EXPECT_DOUBLE_EQ(settings::nominalNote(60, 4), 48);
    // Zero, negative and NaN harmonics have no usable logarithm.
    EXPECT_DOUBLE_EQ(settings::nominalNote(60, 0), 60);
    EXPECT_DOUBLE_EQ(settings::nominalNote(60, -8), 60);
    EXPECT_DOUBLE_EQ(settings::nominalNote(60, std::nan("")), 60);
    EXPECT_EQ(settings::pitchClassOf(68.5), 9);  // halves away from zero
    // A plain C++ remainder would give -3 here; the class must wrap into 0 to 11.
    EXPECT_EQ(settings::pitchClassOf(-3), 9);
}

TEST(EstimateOriginalA1, Table) {
    struct Row {
        std::vector<double> estimates;
        double expected;  // NaN: not measured
    };
    const Row rows[] = {
        {{439, 440, 441, 470}, 440},  // first median 440.5; 470 lies beyond 25 cents
        {{360, 540}, 450},            // neither lies within 25 cents of 450
        {{442}, 442},
        {{349, 551, std::nan("")}, std::nan("")},
        {{}, std::nan("")},
        {{349, 435, 436}, 435.5},
    };
    for (const Row& r : rows) {
        const double got = settings::estimateOriginalA1(r.estimates);
        // NaN compares unequal even to itself, so it needs its own branch.
        if (std::isnan(r.expected)) {
            EXPECT_TRUE(std::isnan(got));
        } else {
            EXPECT_DOUBLE_EQ(got, r.expected);
        }
    }
}

TEST(PipeDeviationGenerator, StaysWithinSixCentsAndSpreadsAroundZero) {
    settings::PipeDeviationGenerator gen(12345);
    double sum = 0;
    double sumSquares = 0;
    constexpr int kDraws = 20000;
    for (int i = 0; i < kDraws; ++i) {
        const double x = gen.next();
        // Fatal, so one bad draw ends the test instead of failing thousands of times; NaN fails
        // too.
        ASSERT_LE(std::fabs(x), 6.0);
        sum += x;
        sumSquares += x * x;
    }
    const double mean = sum / kDraws;
    const double sd = std::sqrt(sumSquares / kDraws - mean * mean);
    EXPECT_NEAR(mean, 0.0, 0.15);
    // σ 3.455 truncated at ±6 cents (about 1.74 σ) leaves a spread near 2.7 cents.
    EXPECT_GT(sd, 2.4);
    // Clamping outliers to ±6 instead of truncating the distribution would give about 3.2 and fail
    // here.
    EXPECT_LT(sd, 3.0);
}
