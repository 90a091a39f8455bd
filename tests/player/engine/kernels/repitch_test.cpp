/*
 * Checks the sinc and two-point resampling kernels, their coefficient tables and the decaying peak
 * against slower references: double arithmetic, a frame-by-frame form or an analytic signal. The
 * fixture holds table sets that differ in the instruction-set forms they select; a test either
 * hands one to a dispatching function or calls a specific form directly. The sinc kernels read
 * interleaved stereo through a 12-frame window that starts five frames before the integer
 * position, so a test's first position lies at least five frames into its buffer. Forms that share
 * an order of sums are compared bit for bit, the others with a tolerance. Fixed random seeds make
 * a failure repeatable.
 */
#include "player/engine/kernels/repitch_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "common/realtime.h"
#include "player/engine/kernels/cpu_features.h"
#include "player/engine/kernels/repitch_tables.h"
#include "tests/support/realtime/realtime_guard.h"

using namespace sonnarius;
using namespace sonnarius::engine::kernels;

namespace {

// The evaluation in double straight from the table: left and right of one frame.
void referenceFrame(const SincTable& table, const float* window, double fraction, double& left, double& right) {
    // A source frame is divided into 256 phase rows. Fraction 0.3 gives x = 76.8, so row 76 is
    // blended with weight t = 0.8 of its delta.
    const double x = fraction * 256;
    int p = static_cast<int>(x);
    // A fraction of exactly 1.0 would give row 256, one past the last. The clamp keeps row 255 and
    // lets t reach 1, which adds that row's full delta.
    if (p > 255) p = 255;
    // The weight is rounded to float while the sums stay in double. For the largest double below
    // 1, x − p is 1 − 2^-45, which rounds to t = 1.
    const double t = static_cast<float>(x - p);
    left = right = 0;
    for (int j = 0; j < 12; ++j) {
        // The tables hold one entry per channel for a tap, interleaved like the samples: index 2j
        // weighs the left sample of window frame j and 2j + 1 the right one.
        const double kl = table.coefficients[p][2 * j] + t * table.deltas[p][2 * j];
        const double kr = table.coefficients[p][2 * j + 1] + t * table.deltas[p][2 * j + 1];
        left += kl * window[2 * j];
        right += kr * window[2 * j + 1];
    }
}

// Returns interleaved stereo, so the vector has two floats per frame. It advances the caller's
// generator: moving a call changes the values drawn after it.
std::vector<float> randomFrames(std::mt19937& rng, int frames) {
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> v(2 * frames);
    for (float& x : v) x = u(rng);
    return v;
}

}  // namespace

// Each test builds its own tables: the detected wide form and the forced narrow one.
class RepitchTest : public ::testing::Test {
protected:
    const RepitchTables& wideTables() const { return wide_; }
    const RepitchTables& narrowTables() const { return narrow_; }
    // The AVX2 forms even where AVX-512 would be chosen.
    const RepitchTables& avx2Tables() const { return avx2_; }

private:
    // Default construction follows the processor, so what avx2() and avx512() answer depends on
    // the machine. Tests that call such a form directly have to ask first.
    RepitchTables wide_;
    // Reports neither AVX2 nor AVX-512 on any machine, which lets the narrow path run where the
    // wide one would be chosen.
    RepitchTables narrow_{KernelChoice::Narrow};
    RepitchTables avx2_{KernelChoice::Avx2};
};
using RepitchTableSet = RepitchTest;
using RepitchKernels = RepitchTest;
using DecayingPeak = RepitchTest;

// A row sum of one keeps a constant signal at its level. A delta sum of zero keeps that true
// between rows, because blending then adds t times zero to the sum.
TEST_F(RepitchTableSet, EveryRowSumsToOneAndDeltasSumToZero) {
    const RepitchTables& tables = wideTables();
    for (int i = 0; i < kSincTablesCount; ++i) {
        const SincTable& t = tables.table(i);
        for (int p = 0; p < kSincPhases; ++p) {
            double sum = 0, delta = 0;
            for (int j = 0; j < kSincTaps; ++j) {
                // Both channels must use the same weight, which also allows the coefficient sum
                // below to read the even entries alone.
                EXPECT_EQ(t.coefficients[p][2 * j], t.coefficients[p][2 * j + 1]);
                sum += t.coefficients[p][2 * j];
                delta += t.deltas[p][2 * j];
            }
            ASSERT_NEAR(sum, 1.0, 1e-6) << "table " << i << " row " << p;
            ASSERT_NEAR(delta, 0.0, 1e-6) << "table " << i << " row " << p;
        }
        // Phase 0 is the unit impulse at the integer position (weight almost all at tap 5).
        EXPECT_GT(t.coefficients[0][10], i == 0 ? 0.89f : 0.44f);
    }
    // The last ratio is out of reach for practical steps, so table 15 takes whatever lies above
    // the ratio of table 14.
    EXPECT_EQ(tables.ratio(15), 1e300);
    EXPECT_DOUBLE_EQ(tables.ratio(0), 1.0);
    // Ratios are pitch intervals in cents: 400 cents is 2^(1/3), about 1.26.
    EXPECT_DOUBLE_EQ(tables.ratio(7), std::exp2(400.0 / 1200));
    EXPECT_EQ(tables.avx2(), processorHasAvx2Fma());
    EXPECT_EQ(tables.avx512(), processorHasAvx512());
    EXPECT_FALSE(narrowTables().avx2());
    EXPECT_FALSE(narrowTables().avx512());
}

TEST(SincTables, BesselSeriesMatchesTheLibraryFunction) {
    // The tolerance scales with the expected value because the function grows fast: it is 1 at x =
    // 0 but about 1094 at x = 9, where a fixed 1e-12 would ask for more digits than a double keeps
    // reliably.
    for (const double x : {0.0, 0.5, 1.0, 4.5, 9.0}) {
        EXPECT_NEAR(besselI0(x), std::cyl_bessel_i(0.0, x), 1e-12 * std::cyl_bessel_i(0.0, x)) << x;
    }
}

// A table's ratio is an inclusive upper limit, and the lowest table whose ratio is not below the
// step is chosen. The cases therefore sit on a limit and just above it: 1.0 gives table 0, while
// 1.0 + 1e-12 already gives table 1.
TEST_F(RepitchTableSet, KernelSelectionByStep) {
    const RepitchTables& tables = wideTables();
    struct Case {
        double step;
        int index;
    };
    // The step 1.5 is about 702 cents, just above the 700-cent limit of table 10, so it moves on
    // to table 11.
    for (const Case& c : {Case{0.25, 0}, Case{1.0, 0}, Case{1.0 + 1e-12, 1}, Case{std::exp2(50.0 / 1200), 1},
                          Case{std::exp2(50.0 / 1200) * (1 + 1e-12), 2}, Case{1.5, 11},
                          Case{std::exp2(700.0 / 1200), 10}, Case{2.0, 15}, Case{3.0, 15}, Case{1e12, 15}}) {
        // A fresh cache for each case forces a search. A shared one could answer from the interval
        // of the previous step and hide a wrong limit.
        RepitchKernelCache cache;
        EXPECT_EQ(tables.indexOf(selectRepitchKernel(cache, tables, c.step)), c.index) << c.step;
        EXPECT_EQ(cache.index, c.index);
    }
    // The cache answers while the step stays in its interval; table 15 covers everything above.
    RepitchKernelCache cache;
    // 2.5 lies above 2^(1100/1200), about 1.888, so this fills the cache with table 15 and its
    // interval, which the next checks read.
    selectRepitchKernel(cache, tables, 2.5);
    EXPECT_EQ(cache.upper, 1e300);
    EXPECT_DOUBLE_EQ(cache.lower, std::exp2(1100.0 / 1200));
    cache.index = 3;  // a hit returns the cached table without searching
    EXPECT_EQ(tables.indexOf(selectRepitchKernel(cache, tables, 100.0)), 3);
    // 1.0 is below the cached lower limit, so the planted index 3 no longer answers and the search
    // finds table 0.
    EXPECT_EQ(tables.indexOf(selectRepitchKernel(cache, tables, 1.0)), 0);
}

// A band-limited sine resampled at a step matches the sine at the output positions; a tone
// above the kernel's cutoff does not come through as an image.
TEST_F(RepitchKernels, ResampledSineMatchesTheAnalyticSine) {
    const RepitchTables& tables = wideTables();
    struct Case {
        double step;
        double maxError;
    };
    const double cycles = 0.05;  // cycles per source frame: 2.4 kHz at 48 kHz
    // Above 2^(1100/1200) the kernel's cutoff is 0.45 of the source Nyquist frequency, and its
    // 12 taps droop by under 1 % (−40 dB) at this tone.
    for (const Case& c : {Case{0.5, 1e-4}, Case{1.0, 1e-4}, Case{1.0001, 1e-4}, Case{1.5, 2e-4}, Case{2.0, 1.2e-2},
                          Case{3.0, 1.2e-2}}) {
        const int frames = 2000;
        std::vector<float> source(2 * frames);
        for (int n = 0; n < frames; ++n) {
            // Sine on the left and cosine on the right make swapped or mixed channels visible,
            // which equal channels would not.
            source[2 * n] = static_cast<float>(std::sin(2 * std::numbers::pi * cycles * n));
            source[2 * n + 1] = static_cast<float>(std::cos(2 * std::numbers::pi * cycles * n));
        }
        RepitchKernelCache cache;
        // One table serves both rounds of the loop below. The set passed as the first argument
        // selects the code form, so wide and narrow work from the same coefficients.
        const SincTable& table = selectRepitchKernel(cache, tables, c.step);
        for (const RepitchTables* forms : {&wideTables(), &narrowTables()}) {
            double worst = 0;
            const int count = 256;
            std::vector<double> offsets(count);
            std::vector<float> l(count), r(count);
            // The base leaves ten frames before the first position, more than the five the window
            // reaches back.
            const std::uint64_t base = 10;
            // The margin of 30 covers the base, the start offset and the taps after the last
            // position. At step 3 block 1 needs 2 × 256 × 3 + 30 = 1566 of the 2000 frames and
            // runs, while block 2 would need 2334 and ends the loop. Small steps stop after six
            // blocks.
            for (int block = 0; (block + 1) * count * c.step + 30 < frames && block < 6; ++block) {
                for (int i = 0; i < count; ++i) offsets[i] = (block * count + i) * c.step + 0.123;
                sincInterpolateBlock(*forms, table, source.data(), 0, base, offsets.data(), count, l.data(), r.data());
                for (int i = 0; i < count; ++i) {
                    // The expected phase uses the position from the start of the source, so an
                    // error of one whole frame shows as well: at 0.05 cycles per frame it would
                    // reach about 0.31, far above the limits.
                    const double position = base + offsets[i];
                    worst = std::max(worst, std::fabs(l[i] - std::sin(2 * std::numbers::pi * cycles * position)));
                    worst = std::max(worst, std::fabs(r[i] - std::cos(2 * std::numbers::pi * cycles * position)));
                }
            }
            EXPECT_LT(worst, c.maxError) << "step " << c.step << (forms->avx2() ? " wide" : " narrow");
        }
    }
}

TEST_F(RepitchKernels, ToneAboveTheCutoffIsSuppressed) {
    // Both steps select table 15. Its cutoff of 0.45 of Nyquist is 0.225 cycles per source frame,
    // so the tone at 0.4 lies well inside the stopband.
    const RepitchTables& tables = wideTables();
    for (const double step : {2.0, 3.0}) {
        // 0.4 cycles per source frame would fold to 0.2·step away from the output Nyquist.
        const int frames = 3000;
        std::vector<float> source(2 * frames);
        for (int n = 0; n < frames; ++n)
            source[2 * n] = source[2 * n + 1] = static_cast<float>(std::sin(2 * std::numbers::pi * 0.4 * n));
        RepitchKernelCache cache;
        const SincTable& table = selectRepitchKernel(cache, tables, step);
        std::vector<double> offsets(256);
        std::vector<float> l(256), r(256);
        double power = 0;
        for (int i = 0; i < 256; ++i) offsets[i] = i * step + 0.37;
        sincInterpolateBlock(tables, table, source.data(), 0, 20, offsets.data(), 256, l.data(), r.data());
        // The left channel is enough, because both channels carry the same samples and use the
        // same weights.
        for (int i = 0; i < 256; ++i) power += l[i] * l[i];
        // A sine of amplitude 1 has a mean power of 0.5, so the result is relative to the source
        // tone. The limit of −35 dB allows about 1/3162 of its power.
        const double db = 10 * std::log10(power / 256 / 0.5);
        EXPECT_LT(db, -35.0) << step;
    }
}

// Wide, narrow and a double reference agree on random positions, also where the absolute
// position is beyond 32 bits (the 64-bit split).
TEST_F(RepitchKernels, WideNarrowAndReferenceAgreeOnRandomPositions) {
    // The AVX2 form is called directly below, without the dispatch that would choose the narrow
    // one, so a processor lacking it would stop on an illegal instruction.
    if (!wideTables().avx2()) GTEST_SKIP() << "no AVX2/FMA here";
    const RepitchTables& tables = wideTables();
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> step(0.3, 3.0);
    // `first` is the absolute number of the frame stored at frames[0]. Memory is addressed by base
    // − first plus the offset, so the same 1000 frames serve at 2^40 + 3 as at 0.
    for (const std::uint64_t first :
         {std::uint64_t{0}, std::uint64_t{123456}, (std::uint64_t{1} << 31) + 17, (std::uint64_t{1} << 40) + 3}) {
        // A full block, a length that leaves one frame after groups of four, and a length shorter
        // than such a group.
        for (const int count : {256, 13, 3}) {
            const std::vector<float> frames = randomFrames(rng, 1000);
            const std::uint64_t base = first + 8;
            std::vector<double> offsets(count);
            double at = 0.37;
            const double s = step(rng);
            for (double& o : offsets) {
                o = at;
                // Steps that vary by up to 10 % rule out positions computed from a constant step.
                // Even at the upper limits, 255 advances of 3.3 make 841.5 frames, which stays
                // inside the 1000 source frames.
                at += s * (0.9 + 0.2 * std::uniform_real_distribution<double>(0, 1)(rng));
            }
            // The table need not suit the step here: only the agreement of the three calculations
            // counts, not how the result would sound.
            const SincTable& table = tables.table(static_cast<int>(rng() % 16));
            std::vector<float> wl(count), wr(count), nl(count), nr(count);
            sincInterpolateBlockAvx2(table, frames.data(), first, base, offsets.data(), count, wl.data(), wr.data());
            sincInterpolateBlockSse(table, frames.data(), first, base, offsets.data(), count, nl.data(), nr.data());
            for (int i = 0; i < count; ++i) {
                // The 8.0 is base − first, so the reference avoids large numbers altogether. A
                // kernel that lost the upper bits of an absolute position would read other frames
                // and disagree.
                const double p = 8.0 + offsets[i];
                const double n = std::floor(p);
                double l, r;
                // The window starts five frames before the integer position: p = 8.37 gives n = 8,
                // so it begins at frame 3, float index 6, with fraction 0.37.
                referenceFrame(table, frames.data() + 2 * (static_cast<std::int64_t>(n) - 5), p - n, l, r);
                ASSERT_NEAR(wl[i], l, 2e-6) << first << " frame " << i;
                ASSERT_NEAR(wr[i], r, 2e-6) << first << " frame " << i;
                ASSERT_NEAR(nl[i], l, 2e-6) << first << " frame " << i;
                ASSERT_NEAR(nr[i], r, 2e-6) << first << " frame " << i;
            }
        }
    }
}

TEST_F(RepitchKernels, BlockFormsEqualFrameForms) {
    std::mt19937 rng(4);
    const std::vector<float> frames = randomFrames(rng, 400);
    const SincTable& table = wideTables().table(5);
    std::vector<double> offsets(256);
    for (int i = 0; i < 256; ++i) offsets[i] = i * 1.27 + 0.01;
    for (const RepitchTables* forms : {&wideTables(), &avx2Tables(), &narrowTables()}) {
        std::vector<float> l(256), r(256);
        // 251 frames leave a remainder of three after groups of four or of eight, so the code for
        // a block's tail is compared too. Here base − first is 10, which the loop below adds to
        // each offset.
        sincInterpolateBlock(*forms, table, frames.data(), 100, 110, offsets.data(), 251, l.data(), r.data());
        for (int i = 0; i < 251; ++i) {
            const double p = 10.0 + offsets[i];
            const double n = std::floor(p);
            float out[2];
            sincInterpolate(*forms, table, frames.data() + 2 * (static_cast<int>(n) - 5), p - n, out);
            // The wide blocks reduce four or eight frames together, in the frame form's order of sums.
            ASSERT_EQ(l[i], out[0]);
            ASSERT_EQ(r[i], out[1]);
        }
    }
}

// The stepped form against the held read's chain of additions (d += p; while d >= 1: d -= 1),
// frame by frame, bit for bit, for pitches below, near and far above unison.
TEST_F(RepitchKernels, SteppedFormsEqualTheFrameFormAlongTheChain) {
    std::mt19937 rng(19);
    // The furthest read comes from pitch 4.0 starting at 5.5: output 255 sits at 1025.5 and its
    // window ends at frame 1031, so 1100 frames suffice.
    const std::vector<float> frames = randomFrames(rng, 1100);
    struct Case {
        float pitch;
        double startFraction;
    };
    // The start 0.998046875 is 511/512, or 255.5 phase rows: halfway through the last row, where
    // the blend leads into the next source frame.
    const Case cases[] = {{0.37f, 0.0}, {0.97f, 0.5}, {1.0117f, 0.0}, {1.0117f, 0.998046875},
                          {1.5f, 0.25}, {2.5f, 0.75}, {3.99f, 0.0},   {4.0f, 0.5}};
    for (const Case& c : cases) {
        const double p = c.pitch;
        // Bit equality with the chain of additions depends on exact pitches. A float of at least
        // 0.25 has no bit below 2^-25, so the fixed-point step loses nothing, and the sums in
        // double below stay exact as well. A double pitch with more digits could drift apart from
        // its step.
        const auto step = static_cast<std::uint64_t>(std::ldexp(p, kStepFractionBits));
        const auto fractionSteps = static_cast<std::uint64_t>(std::ldexp(c.startFraction, kStepFractionBits));
        // Frame 5 is the earliest start that keeps the window inside the buffer: it begins exactly
        // at frames[0].
        const std::uint64_t start = (std::uint64_t{5} << kStepFractionBits) + fractionSteps;
        for (const RepitchTables* forms : {&wideTables(), &avx2Tables(), &narrowTables()}) {
            const SincTable& table = forms->table(3);
            for (const int count : {256, 7}) {
                std::vector<float> l(256), r(256);
                sincInterpolateSteps(*forms, table, frames.data(), start, step, count, l.data(), r.data());
                std::int64_t frame = 5;
                double d = c.startFraction;
                for (int i = 0; i < count; ++i) {
                    float out[2];
                    sincInterpolate(*forms, table, frames.data() + 2 * (frame - 5), d, out);
                    ASSERT_EQ(l[i], out[0]) << "pitch " << p << " frame " << i << (forms->avx2() ? " wide" : "");
                    ASSERT_EQ(r[i], out[1]) << "pitch " << p << " frame " << i;
                    // With pitch 2.5 and d = 0.75 the sum is 3.25, so the loop subtracts three
                    // times, leaving d = 0.25 and moving from frame 5 to frame 8.
                    d += p;
                    while (d >= 1.0) {
                        d -= 1.0;
                        ++frame;
                    }
                }
            }
        }
    }
}

// The AVX-512 stepped form against the AVX2 frame form (the frame path on such a processor), bit
// for bit: pitches from far below to the top of the range, start fractions on and off the phase
// rows, and lengths around the eight-frame groups (tails of 1..7 frames, a single frame, a full
// block). The packed rows it reads hold the table's values with the zeros after them.
TEST_F(RepitchKernels, WidestSteppedFormEqualsTheWideFrameForm) {
    // The widest form is called without dispatch, so the processor has to be asked before anything
    // runs.
    if (!processorHasAvx512()) GTEST_SKIP() << "no AVX-512 here";
    const RepitchTables& tables = wideTables();
    ASSERT_TRUE(tables.avx512());
    EXPECT_FALSE(RepitchTables(KernelChoice::Avx2).avx512());
    std::mt19937 rng(27);
    const std::vector<float> frames = randomFrames(rng, 1100);
    const double pitches[] = {0.0625, 0.37, 0.999, 1.0117, 1.26, 2.0, 2.9999, 4.0};
    const double fractions[] = {0.0, 0.5, 0.3333, 0.998046875};
    const int counts[] = {1, 5, 7, 8, 9, 15, 16, 17, 63, 64, 77, 250, 255, 256};
    for (int t : {0, 6, 15}) {
        const SincTable& table = tables.table(t);
        for (int p = 0; p < kSincPhases; ++p) {
            for (int j = 0; j < kSincTaps; ++j) {
                // A packed row holds a tap's weight once instead of once per channel. Coefficients
                // start at 0 and deltas at 16, the number of floats in a 512-bit register, so the
                // 12 taps leave four places free in each half.
                ASSERT_EQ(table.packed[p][j], table.coefficients[p][2 * j]);
                ASSERT_EQ(table.packed[p][16 + j], table.deltas[p][2 * j]);
            }
        }
        for (const double pitch : pitches) {
            // A double such as 0.37 may have bits below 2^-52, which the conversion cuts off. The
            // expected positions are therefore summed from this same integer step and not from the
            // pitch.
            const auto step = static_cast<std::uint64_t>(std::ldexp(pitch, kStepFractionBits));
            for (const double fraction : fractions) {
                const std::uint64_t start = (std::uint64_t{5} << kStepFractionBits) +
                                            static_cast<std::uint64_t>(std::ldexp(fraction, kStepFractionBits));
                for (const int count : counts) {
                    // Sentinels after the last frame show that nothing past it is written.
                    std::vector<float> l(264, 7.0f), r(264, 7.0f);
                    sincInterpolateStepsAvx512(table, frames.data(), start, step, count, l.data(), r.data());
                    std::uint64_t at = start;
                    for (int i = 0; i < count; ++i, at += step) {
                        // The bits above the binary point are the source frame and those below are
                        // the fraction. From 5.5 with a step of 2.0, output 1 is at 7.5: frame 7,
                        // fraction 0.5, window from frame 2.
                        const auto frame = static_cast<std::int64_t>(at >> kStepFractionBits);
                        // Masking leaves 52 bits, which a double's 53-bit significand holds
                        // exactly, so the frame form receives the fraction without rounding.
                        const double f = std::ldexp(static_cast<double>(at & ((std::uint64_t{1} << 52) - 1)), -52);
                        float out[2];
                        sincInterpolateAvx2(table, frames.data() + 2 * (frame - 5), f, out);
                        ASSERT_EQ(l[i], out[0]) << "table " << t << " pitch " << pitch << " from " << fraction
                                                << " count " << count << " frame " << i;
                        ASSERT_EQ(r[i], out[1]) << "table " << t << " pitch " << pitch << " from " << fraction
                                                << " count " << count << " frame " << i;
                    }
                    // The vectors are eight frames longer than the largest count, so even for 255
                    // or 256 a tail stored as a whole group of eight would overwrite a sentinel.
                    for (int i = count; i < 264; ++i) {
                        ASSERT_EQ(l[i], 7.0f) << "count " << count << " wrote frame " << i;
                        ASSERT_EQ(r[i], 7.0f) << "count " << count << " wrote frame " << i;
                    }
                }
            }
        }
    }
}

// The AVX-512 block form (the release tails' kernel on such a processor) against the AVX2 frame
// form, bit for bit: positions off any grid, below and above unison, near the buffer's start, at
// small and large absolute frames; lengths around the eight-frame groups. Nothing past the last
// frame is written.
TEST_F(RepitchKernels, WidestBlockFormEqualsTheWideFrameForm) {
    if (!processorHasAvx512()) GTEST_SKIP() << "no AVX-512 here";
    const RepitchTables& tables = wideTables();
    std::mt19937 rng(46);
    const std::vector<float> frames = randomFrames(rng, 1100);
    std::uniform_real_distribution<double> jitter(0.9, 1.1);
    const std::uint64_t firsts[] = {0, 123456, (std::uint64_t{1} << 31) + 17, (std::uint64_t{1} << 40) + 3};
    const double steps[] = {0.37, 0.999, 1.0117, 2.5, 3.99};
    const int counts[] = {1, 3, 7, 8, 13, 64, 77, 256};
    for (const std::uint64_t first : firsts) {
        for (const double step : steps) {
            const SincTable& table = tables.table(static_cast<int>(rng() % kSincTablesCount));
            for (const int count : counts) {
                std::vector<double> offsets(static_cast<std::size_t>(count));
                // The first offset falls between 0.45 and 0.56. With the base at first + 5 the
                // integer position is frame 5, so the first window begins exactly at the buffer's
                // start.
                double at = 0.0001 + 0.5 * jitter(rng);
                for (double& o : offsets) {
                    o = at;
                    // A new jitter for each frame keeps the positions off a constant step, which
                    // is what separates this form from the stepped one.
                    at += step * jitter(rng);
                }
                std::vector<float> l(264, 7.0f), r(264, 7.0f);
                sincInterpolateBlockAvx512(table, frames.data(), first, first + 5, offsets.data(), count, l.data(),
                                           r.data());
                for (int i = 0; i < count; ++i) {
                    // Uses the buffer-relative position, 5.0 being base − first, so the expected
                    // value does not depend on how large `first` is.
                    const double p = 5.0 + offsets[static_cast<std::size_t>(i)];
                    const double n = std::floor(p);
                    float out[2];
                    sincInterpolateAvx2(table, frames.data() + 2 * (static_cast<std::int64_t>(n) - 5), p - n, out);
                    ASSERT_EQ(l[i], out[0]) << "first " << first << " step " << step << " count " << count
                                            << " frame " << i;
                    ASSERT_EQ(r[i], out[1]) << "first " << first << " step " << step << " count " << count
                                            << " frame " << i;
                }
                for (int i = count; i < 264; ++i) {
                    ASSERT_EQ(l[i], 7.0f) << "count " << count << " wrote frame " << i;
                    ASSERT_EQ(r[i], 7.0f) << "count " << count << " wrote frame " << i;
                }
            }
        }
    }
}

TEST_F(RepitchKernels, FractionEdges) {
    std::mt19937 rng(8);
    const std::vector<float> frames = randomFrames(rng, 12);
    const SincTable& table = wideTables().table(0);
    for (const RepitchTables* forms : {&wideTables(), &narrowTables()}) {
        float out[2];
        // Fraction 0 selects row 0 with a blend weight of 0. The deltas then contribute nothing
        // and the result is the plain weighted sum calculated below.
        sincInterpolate(*forms, table, frames.data(), 0.0, out);
        double l = 0, r = 0;
        for (int j = 0; j < 12; ++j) {
            l += static_cast<double>(table.coefficients[0][2 * j]) * frames[2 * j];
            r += static_cast<double>(table.coefficients[0][2 * j + 1]) * frames[2 * j + 1];
        }
        EXPECT_NEAR(out[0], l, 1e-6);
        EXPECT_NEAR(out[1], r, 1e-6);
        // Just below 1 stays at phase 255 and blends towards position 1.0.
        sincInterpolate(*forms, table, frames.data(), std::nextafter(1.0, 0.0), out);
        double rl, rr;
        referenceFrame(table, frames.data(), std::nextafter(1.0, 0.0), rl, rr);
        EXPECT_NEAR(out[0], rl, 1e-6);
        // Position 1.0 of window n is position 0 of window n + 1.
        float next[2];
        // Dropping the first frame leaves 11 frames, or 22 floats, while the kernel reads 24. The
        // zeros supply the twelfth frame and prevent a read past the end.
        std::vector<float> shifted(frames.begin() + 2, frames.end());
        shifted.resize(24, 0.0f);
        sincInterpolate(*forms, table, shifted.data(), 0.0, next);
        // The tolerance is wider because the two windows differ at their ends: the first includes
        // frame 0, the shifted one has a zero frame after frame 11 instead.
        EXPECT_NEAR(out[0], next[0], 2e-3);
    }
}

TEST_F(RepitchKernels, TwoPointFormsAreIdenticalAndExactOnARamp) {
    std::mt19937 rng(9);
    // The two-point kernels take the channels as separate arrays, unlike the interleaved source of
    // the sinc kernels.
    std::vector<float> left(1200), right(1200);
    for (int i = 0; i < 1200; ++i) {
        left[i] = static_cast<float>(i) * 0.5f;
        right[i] = std::uniform_real_distribution<float>(-1, 1)(rng);
    }
    // The middle value makes one block cross 2^31. With the base three frames further on, the
    // crossing lies at offset 97, which the 1.73 pattern passes at output 56.
    for (const std::uint64_t first : {std::uint64_t{50}, (std::uint64_t{1} << 31) - 100, (std::uint64_t{1} << 33)}) {
        // Steady steps below and above the span the vector picks from, and positions that jump.
        for (const int pattern : {0, 1, 2, 3}) {
            std::vector<double> offsets(256);
            for (int i = 0; i < 256; ++i) {
                offsets[i] = pattern == 0   ? i * 1.73 + 0.25
                             : pattern == 1 ? i * 0.5 + 0.75
                             : pattern == 2 ? i * 2.2
                                            : std::uniform_real_distribution<double>(0, 500)(rng);
            }
            std::vector<float> vl(256), vr(256), sl(256), sr(256);
            // 255 frames leave a remainder for any even group size, so the vector form also has to
            // match the scalar one in its tail.
            linearInterpolateBlockVector(left.data(), right.data(), first, first + 3, offsets.data(), 255, vl.data(),
                                         vr.data());
            linearInterpolateBlockScalar(left.data(), right.data(), first, first + 3, offsets.data(), 255, sl.data(),
                                         sr.data());
            for (int i = 0; i < 255; ++i) {
                ASSERT_EQ(vl[i], sl[i]) << pattern << " " << i;
                ASSERT_EQ(vr[i], sr[i]) << pattern << " " << i;
                // On a ramp of half the index, linear interpolation gives half the position.
                // Pattern 0 has offset 1.98 at output 1, so the value is (3 + 1.98) × 0.5 = 2.49.
                ASSERT_NEAR(vl[i], (3 + offsets[i]) * 0.5, 1e-4) << pattern << " " << i;
            }
        }
    }
}

TEST_F(RepitchKernels, GatheredFormsEqualTheBlockForm) {
    std::mt19937 rng(12);
    const std::vector<float> frames = randomFrames(rng, 700);
    const int count = 255;
    std::vector<double> offsets(count), fractions(count);
    std::vector<std::int32_t> windows(count);
    for (int i = 0; i < count; ++i) {
        offsets[i] = i * 2.3 + 0.6;
        const double p = 10.0 + offsets[i];
        // A window is given as a float index and not as a frame number, hence the factor 2. The
        // first position 10.6 gives frame 10, window start 5 and index 10.
        windows[i] = 2 * (static_cast<std::int32_t>(std::floor(p)) - 5);
        fractions[i] = p - std::floor(p);
    }
    const RepitchTables& some = wideTables();
    std::vector<const SincTable*> perFrame(count);
    // Neighbouring frames use different tables, so a form that took one frame's table for a whole
    // group would fail.
    for (int i = 0; i < count; ++i) perFrame[i] = &some.table(i % 16);
    for (const RepitchTables* forms : {&wideTables(), &narrowTables()}) {
        const SincTable& table = forms->table(9);
        std::vector<float> bl(count), br(count), gl(count), gr(count);
        sincInterpolateBlock(*forms, table, frames.data(), 0, 10, offsets.data(), count, bl.data(), br.data());
        sincInterpolateGathered(*forms, table, frames.data(), windows.data(), fractions.data(), count, gl.data(),
                                gr.data());
        // With one table for the whole block, gathered reads only replace the position arithmetic,
        // so the results must be identical. The per-frame tables below are held to a tolerance
        // instead.
        EXPECT_EQ(bl, gl);
        EXPECT_EQ(br, gr);
        sincInterpolateGathered(*forms, perFrame.data(), frames.data(), windows.data(), fractions.data(), count,
                                gl.data(), gr.data());
        for (int i = 0; i < count; ++i) {
            float out[2];
            sincInterpolate(*forms, *perFrame[i], frames.data() + windows[i], fractions[i], out);
            ASSERT_NEAR(gl[i], out[0], 1e-6);
            ASSERT_NEAR(gr[i], out[1], 1e-6);
        }
    }
}

TEST_F(RepitchKernels, FilteredGatheredFormsCaptureAndRunTheLane) {
    std::mt19937 rng(13);
    const std::vector<float> frames = randomFrames(rng, 300);
    const int count = 100;
    std::vector<std::int32_t> windows(count);
    std::vector<double> fractions(count);
    for (int i = 0; i < count; ++i) {
        windows[i] = 2 * (i + 2);
        fractions[i] = std::uniform_real_distribution<double>(0, 1)(rng);
    }
    settings::PipeParams record;
    record.values.fill(0);
    record.values[0] = 1;
    record.values[1] = record.values[2] = record.values[3] = 0.5f;
    record.values[4] = 0.3f;
    record.values[5] = 0.6f;  // tone stage on
    for (std::size_t at = 9; at < 69; at += 5) record.values[at] = 1;
    settings::PipeParams louder = record;
    louder.values[1] = 1.0f;
    const bool wide = wideTables().avx2();
    const SincTable& table = wideTables().table(2);
    std::vector<const SincTable*> perFrame(count, &table);
    // The form number combines two choices: forms 0 and 1 are AVX2 and 2 and 3 are SSE, while the
    // odd ones take a table per frame.
    for (int form = 0; form < 4; ++form) {
        const bool useWide = form < 2;
        if (useWide && !wide) continue;
        const bool framesTables = form % 2 == 1;
        FilterLane lane, reference;
        lane.load(record, 0);
        lane.retarget(louder, 0, 50);
        // The copy has to come after the retarget and before the kernel runs. Both lanes then
        // start with the same filter state and the same 50-frame ramp still ahead.
        reference = lane;
        // A new ring for each form starts the fill and write index from zero, so both must end at
        // the number of frames read.
        auto capture = std::make_unique<CaptureRing>();
        std::vector<float> l(count), r(count), pl(count), pr(count);
        const FilteredRead voice{lane, capture.get()};
        if (useWide && framesTables) {
            sincInterpolateGatheredFilteredAvx2(perFrame.data(), frames.data(), windows.data(), fractions.data(), count,
                                                voice, l.data(), r.data());
        } else if (useWide) {
            sincInterpolateGatheredFilteredAvx2(table, frames.data(), windows.data(), fractions.data(), count, voice,
                                                l.data(), r.data());
        } else if (framesTables) {
            sincInterpolateGatheredFilteredSse(perFrame.data(), frames.data(), windows.data(), fractions.data(), count,
                                               voice, l.data(), r.data());
        } else {
            sincInterpolateGatheredFilteredSse(table, frames.data(), windows.data(), fractions.data(), count, voice,
                                               l.data(), r.data());
        }
        EXPECT_EQ(capture->fill, static_cast<std::uint32_t>(count));
        EXPECT_EQ(capture->writeIndex, static_cast<std::uint32_t>(count));
        for (int i = 0; i < count; ++i) {
            float f[2];
            if (useWide) {
                sincInterpolateAvx2(table, frames.data() + windows[i], fractions[i], f);
            } else {
                sincInterpolateSse(table, frames.data() + windows[i], fractions[i], f);
            }
            // The ring must hold the interpolated frame as it was before filtering, so it is
            // compared before processFrame changes f in place.
            ASSERT_EQ(capture->frames[2 * i], f[0]);
            ASSERT_EQ(capture->frames[2 * i + 1], f[1]);
            // The ramp moves before the frame is filtered, so the first output already uses the
            // first step. Reversing the two calls would put the reference one step behind.
            if (framesTables) reference.rampStep();
            reference.processFrame(f);
            ASSERT_EQ(l[i], f[0]) << "form " << form << " frame " << i;
            ASSERT_EQ(r[i], f[1]);
        }
        // Only the per-frame-table members step the ramp.
        EXPECT_EQ(lane.rampFrames, framesTables ? 0 : 50);
    }
}

TEST_F(DecayingPeak, ClosedFormEqualsTheLoopAndFallsBackAboveItsTable) {
    const RepitchTables& tables = wideTables();
    std::mt19937 rng(14);
    std::vector<float> rows(16 * 256);
    for (float& x : rows) x = std::uniform_real_distribution<float>(-1, 1)(rng);
    PeakCheckCounters counters;
    for (const int rowCount : {1, 2, 7, 16}) {
        for (const int frames : {1, 5, 64, 256}) {
            for (const double start : {0.0, 0.5, 3.0}) {
                // The sequential loop defines the expected peak. The closed form may differ from
                // it by rounding only, so its tolerance below is relative to the result.
                const double sequential = decayingPeakSequential(start, rows.data(), rowCount, frames);
                const double closed = decayingPeak(tables, start, rows.data(), rowCount, frames, {true, &counters});
                if (rowCount * frames > 4096) {
                    EXPECT_EQ(closed, sequential);
                } else {
                    EXPECT_NEAR(closed, sequential, 1e-12 * sequential) << rowCount << " x " << frames;
                }
                // With the flag off, the result must be the loop's to the last bit, not merely
                // close to it.
                EXPECT_EQ(decayingPeak(tables, start, rows.data(), rowCount, frames, {false, nullptr}), sequential);
                if (rowCount * frames <= 4096) {
                    // The wide closed form keeps the same maximum as the scalar one.
                    EXPECT_EQ(decayingPeak(tables, start, rows.data(), rowCount, frames), closed);
                    EXPECT_EQ(decayingPeak(narrowTables(), start, rows.data(), rowCount, frames), closed);
                }
            }
        }
    }
    // Zero mismatches would also be reported if nothing had been compared, so the number of checks
    // has to be above zero first.
    EXPECT_GT(counters.checks.load(), 0u);
    EXPECT_EQ(counters.mismatches.load(), 0u);
    // Without rows or without frames no time passes for the peak: the start value returns
    // unchanged and undecayed.
    EXPECT_EQ(decayingPeak(tables, 0.7, rows.data(), 0, 256), 0.7);
    EXPECT_EQ(decayingPeak(tables, 0.7, rows.data(), 4, 0), 0.7);
    // No absolute value: a block of negative values only decays the peak.
    std::vector<float> negative(256, -2.0f);
    // The samples of −2 would win if their magnitude counted. Instead the start value 1.0 is
    // multiplied by 0.9995 ten times, giving about 0.995.
    EXPECT_NEAR(decayingPeak(tables, 1.0, negative.data(), 1, 10), std::pow(0.9995, 10), 1e-15);
}

TEST_F(RepitchKernels, RunWithoutAllocating) {
    std::mt19937 rng(15);
    const std::vector<float> frames = randomFrames(rng, 700);
    std::vector<double> offsets(256);
    for (int i = 0; i < 256; ++i) offsets[i] = i * 1.5;
    std::vector<float> l(256), r(256);
    std::vector<float> rows(256, 0.5f);
    const RepitchTables& tables = wideTables();
    // The buffers above are allocated before the section opens, so the counter sees only what the
    // kernels themselves do.
    fixtures::RealtimeViolationCounter counter;
    {
        const RealtimeSection section;
        RepitchKernelCache cache;
        const SincTable& table = selectRepitchKernel(cache, tables, 1.5);
        sincInterpolateBlock(tables, table, frames.data(), 0, 10, offsets.data(), 256, l.data(), r.data());
        sincInterpolateBlock(narrowTables(), table, frames.data(), 0, 10, offsets.data(), 256, l.data(), r.data());
        // This kernel wants separate channels, so the 1400 interleaved floats are simply read as
        // two arrays of 700. The output values do not matter here.
        linearInterpolateBlock(tables, frames.data(), frames.data() + 700, 0, 10, offsets.data(), 256, l.data(),
                               r.data());
        decayingPeak(tables, 0.0, rows.data(), 1, 256);
    }
    // Read after the section has closed, because the test framework may allocate while it
    // evaluates or reports a check.
    EXPECT_EQ(counter.counts().total(), 0u);
}
