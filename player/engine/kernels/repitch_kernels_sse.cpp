// The narrow forms of the repitch kernels: SSE, which every x86-64 processor has, and the
// dispatchers that pick the wide form when the tables say it runs here.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>

#include "common/realtime.h"
#include "player/engine/kernels/repitch_detail.h"
#include "player/engine/kernels/repitch_kernels.h"
#include "player/engine/kernels/two_point.h"

namespace sonnarius::engine::kernels {

using namespace repitch_detail;

namespace {

// The window is 24 interleaved floats, left then right for twelve frames, and may start at any
// float. The rows of `coefficients` and `deltas` are read with aligned loads, so each must start
// on a 16-byte boundary or the load faults. `phase` picks the row and `blend` moves from that
// row's weights along its deltas.
inline void evaluateSse(const SincTable& table, const float* window, std::int32_t phase, float blend, float& left,
                        float& right) {
    const float* c = table.coefficients[phase];
    const float* d = table.deltas[phase];
    const __m128 t = _mm_set1_ps(blend);
    __m128 a[6];
    // Each pass covers two frames: lanes 0 and 2 are left, 1 and 3 right. The products stay apart
    // in `a` until all six are ready.
    for (int j = 0; j < 6; ++j) {
        const __m128 k = _mm_add_ps(_mm_load_ps(c + 4 * j), _mm_mul_ps(t, _mm_load_ps(d + 4 * j)));
        a[j] = _mm_mul_ps(k, _mm_loadu_ps(window + 4 * j));
    }
    // Float addition is not associative, so regrouping these sums can change the last bits of the
    // output.
    __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(a[0], a[1]), _mm_add_ps(a[2], a[3])), _mm_add_ps(a[4], a[5]));
    // Folds lanes 2 and 3 onto 0 and 1, which leaves the left total in lane 0 and the right total
    // in lane 1.
    sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
    left = _mm_cvtss_f32(sum);
    right = _mm_cvtss_f32(_mm_shuffle_ps(sum, sum, 1));
}

// Interpolates and filters one frame at a time, so each frame passes through the lane before the
// next is read. The template flag decides which table pointer is dereferenced; callers pass null
// for the other. `count` must already be limited.
template <bool PerFrameTables>
void gatheredFilteredSse(const SincTable* table, const SincTable* const* frameTables, const float* buffer,
                         const std::int32_t* windowStarts, const double* fractions, int count, FilteredRead voice,
                         float* outLeft, float* outRight) {
    for (int i = 0; i < count; ++i) {
        std::int32_t phase;
        float blend;
        // With 256 phases, a fraction of 0.3 gives 76.8: row 76 and a blend of 0.8.
        phaseOf(fractions[i], phase, blend);
        float frame[2];
        evaluateSse(PerFrameTables ? *frameTables[i] : *table, buffer + windowStarts[i], phase, blend, frame[0],
                    frame[1]);
        // The capture, when there is one, takes the frame before the lane changes it in place, so
        // it holds the interpolated signal without the filter.
        if (voice.capture != nullptr) voice.capture->push(frame[0], frame[1]);
        // The ramp moves before the frame is processed, so even the first frame is filtered after
        // one step. With a single shared table no step is taken here.
        if (PerFrameTables) voice.lane.rampStep();
        voice.lane.processFrame(frame);
        outLeft[i] = frame[0];
        outRight[i] = frame[1];
    }
}

}  // namespace

namespace repitch_detail {

// A non-null `table` serves the whole batch; otherwise `frameTables` must hold a valid pointer for
// each of the `count` frames. `windowStarts` counts floats, not frames, so a window opening at
// stereo frame 10 has the start 20. The count is not limited here: the callers do that.
void gatheredSse(const SincTable* table, const SincTable* const* frameTables, const float* buffer,
                 const std::int32_t* windowStarts, const double* fractions, int count, float* outLeft,
                 float* outRight) {
    for (int i = 0; i < count; ++i) {
        std::int32_t phase;
        float blend;
        phaseOf(fractions[i], phase, blend);
        evaluateSse(table != nullptr ? *table : *frameTables[i], buffer + windowStarts[i], phase, blend, outLeft[i],
                    outRight[i]);
    }
}

}  // namespace repitch_detail

// Positions are fixed point, whole frames above `kStepFractionBits` and the fraction below. Each
// is `start` plus a whole number of steps in integer arithmetic, so no rounding builds up along
// the batch.
void sincInterpolateStepsSse(const SincTable& table, const float* frames, std::uint64_t start, std::uint64_t step,
                             int count, float* outLeft, float* outRight) {
    SONNARIUS_REALTIME_FUNCTION();
    constexpr std::uint64_t kFractionMask = (std::uint64_t{1} << kStepFractionBits) - 1;
    // A larger request is cut to the batch limit and the outputs past it stay unwritten; a zero or
    // negative count writes nothing.
    count = std::min(count, kMaxKernelBatch);
    std::uint64_t s = start;
    for (int i = 0; i < count; ++i, s += step) {
        const double fraction = static_cast<double>(s & kFractionMask) * kStepFraction;
        std::int32_t phase;
        float blend;
        phaseOf(fraction, phase, blend);
        // Signed, so that subtracting `kSincFramesBefore` near the start can go below zero instead
        // of wrapping. Memory ahead of `frames` must then be readable.
        const auto frame = static_cast<std::int64_t>(s >> kStepFractionBits);
        evaluateSse(table, frames + 2 * (frame - kSincFramesBefore), phase, blend, outLeft[i], outRight[i]);
    }
}

// The widest form is tested first: with AVX2 ahead of it, a processor offering both would never
// reach the AVX-512 form.
void sincInterpolateSteps(const RepitchTables& tables, const SincTable& table, const float* frames, std::uint64_t start,
                          std::uint64_t step, int count, float* outLeft, float* outRight) {
    if (tables.avx512()) {
        sincInterpolateStepsAvx512(table, frames, start, step, count, outLeft, outRight);
    } else if (tables.avx2()) {
        sincInterpolateStepsAvx2(table, frames, start, step, count, outLeft, outRight);
    } else {
        sincInterpolateStepsSse(table, frames, start, step, count, outLeft, outRight);
    }
}

// `frames` points at the first frame of the window itself. The stepped and block forms take the
// position's origin and step back by `kSincFramesBefore`; here the caller has already done so.
void sincInterpolateSse(const SincTable& table, const float* frames, double fraction, float* out) {
    SONNARIUS_REALTIME_FUNCTION();
    std::int32_t phase;
    float blend;
    phaseOf(fraction, phase, blend);
    evaluateSse(table, frames, phase, blend, out[0], out[1]);
}

// A single position has no AVX-512 form, so the choice is between AVX2 and SSE only.
void sincInterpolate(const RepitchTables& tables, const SincTable& table, const float* frames, double fraction,
                     float* out) {
    if (tables.avx2()) {
        sincInterpolateAvx2(table, frames, fraction, out);
    } else {
        sincInterpolateSse(table, frames, fraction, out);
    }
}

void sincInterpolateBlockSse(const SincTable& table, const float* frames, std::uint64_t firstFrame,
                             std::uint64_t basePosition, const double* offsets, int count, float* outLeft,
                             float* outRight) {
    SONNARIUS_REALTIME_FUNCTION();
    // Computed once for the block. Each position is then a fresh sum of this base and its own
    // offset, so one frame's rounding does not carry into the next and the offsets need not be
    // evenly spaced.
    const double base = relativeBase(firstFrame, basePosition);
    count = std::min(count, kMaxKernelBatch);
    for (int i = 0; i < count; ++i) {
        std::int64_t n;
        double fraction;
        splitPosition(base + offsets[i], n, fraction);
        std::int32_t phase;
        float blend;
        phaseOf(fraction, phase, blend);
        evaluateSse(table, frames + 2 * (n - kSincFramesBefore), phase, blend, outLeft[i], outRight[i]);
    }
}

void sincInterpolateBlock(const RepitchTables& tables, const SincTable& table, const float* frames,
                          std::uint64_t firstFrame, std::uint64_t basePosition, const double* offsets, int count,
                          float* outLeft, float* outRight) {
    if (tables.avx512()) {
        sincInterpolateBlockAvx512(table, frames, firstFrame, basePosition, offsets, count, outLeft, outRight);
    } else if (tables.avx2()) {
        sincInterpolateBlockAvx2(table, frames, firstFrame, basePosition, offsets, count, outLeft, outRight);
    } else {
        sincInterpolateBlockSse(table, frames, firstFrame, basePosition, offsets, count, outLeft, outRight);
    }
}

// The channels are separate arrays here, not interleaved. Each position reads samples k and k + 1,
// so one sample beyond the last whole position must be readable even when its fraction is zero.
void linearInterpolateBlockScalar(const float* left, const float* right, std::uint64_t firstFrame,
                                  std::uint64_t basePosition, const double* offsets, int count, float* outLeft,
                                  float* outRight) {
    SONNARIUS_REALTIME_FUNCTION();
    const double base = relativeBase(firstFrame, basePosition);
    count = std::min(count, kMaxKernelBatch);
    int i = 0;
    // Four frames per pass, then one at a time.
    for (; i + 4 <= count; i += 4) {
        std::int64_t k[4];
        float f[4];
        for (int j = 0; j < 4; ++j) {
            double fraction;
            splitPosition(base + offsets[i + j], k[j], fraction);
            f[j] = static_cast<float>(fraction);
        }
        for (int j = 0; j < 4; ++j) {
            const float l0 = left[k[j]], r0 = right[k[j]];
            // Between samples 2 and 6 at a fraction of 0.25 this gives 2 + 4 · 0.25 = 3; a
            // fraction of zero returns the first sample.
            outLeft[i + j] = l0 + (left[k[j] + 1] - l0) * f[j];
            outRight[i + j] = r0 + (right[k[j] + 1] - r0) * f[j];
        }
    }
    // Takes what the passes of four leave: for a count of 10, frames 8 and 9. The arithmetic is
    // the same as above.
    for (; i < count; ++i) {
        std::int64_t k;
        double fraction;
        splitPosition(base + offsets[i], k, fraction);
        const float f = static_cast<float>(fraction);
        const float l0 = left[k], r0 = right[k];
        outLeft[i] = l0 + (left[k + 1] - l0) * f;
        outRight[i] = r0 + (right[k + 1] - r0) * f;
    }
}

// Linear interpolation on interleaved frames at fixed-point positions. Each position reads its own
// frame and the next, so four floats must be readable from the last one. The count is used as
// given, with no batch limit.
void twoPointSteps(const float* frames, std::uint64_t start, std::uint64_t step, int count, float* outLeft,
                   float* outRight) {
    SONNARIUS_REALTIME_FUNCTION();
    constexpr std::uint64_t kMask = (std::uint64_t{1} << kStepFractionBits) - 1;
    // A fraction below 2^52 steps becomes a double exactly: its bits under the exponent of 2^52,
    // less 2^52; times 2^-52 (exact) it is the scalar form's fraction.
    const __m128i mask = _mm_set1_epi64x(static_cast<std::int64_t>(kMask));
    const __m128i exponent = _mm_set1_epi64x(0x4330000000000000);
    const __m128d bias = _mm_set1_pd(4503599627370496.0);
    const __m128d unit = _mm_set1_pd(kStepFraction);
    // Returns the fractions of `a` and `b` as floats in lanes 0 and 1. `_mm_set_epi64x` takes the
    // high half first, hence `b` before `a`. For low bits of 2^50, the double reads 2^52 + 2^50,
    // the subtraction leaves 2^50 and the scaling gives 0.25.
    auto fractions = [&](std::uint64_t a, std::uint64_t b) {
        const __m128i bits = _mm_or_si128(
            _mm_and_si128(_mm_set_epi64x(static_cast<std::int64_t>(b), static_cast<std::int64_t>(a)), mask), exponent);
        return _mm_cvtpd_ps(_mm_mul_pd(_mm_sub_pd(_mm_castsi128_pd(bits), bias), unit));
    };
    std::uint64_t s = start;
    int i = 0;
    for (; i + 4 <= count; i += 4, s += 4 * step) {
        const std::uint64_t s1 = s + step, s2 = s1 + step, s3 = s2 + step;
        // Each row: left and right of the position's frame, then of the next frame.
        __m128 a = _mm_loadu_ps(frames + 2 * (s >> kStepFractionBits));
        __m128 b = _mm_loadu_ps(frames + 2 * (s1 >> kStepFractionBits));
        __m128 c = _mm_loadu_ps(frames + 2 * (s2 >> kStepFractionBits));
        __m128 d = _mm_loadu_ps(frames + 2 * (s3 >> kStepFractionBits));
        _MM_TRANSPOSE4_PS(a, b, c, d);  // a: first lefts, b: first rights, c: next lefts, d: next rights
        // Joins the two pairs so that lane j holds the fraction of position j, matching the lanes
        // after the transpose.
        const __m128 t = _mm_movelh_ps(fractions(s, s1), fractions(s2, s3));
        _mm_storeu_ps(outLeft + i, _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(c, a), t)));
        _mm_storeu_ps(outRight + i, _mm_add_ps(b, _mm_mul_ps(_mm_sub_ps(d, b), t)));
    }
    // `s` and `i` carry on from the vector loop, so the remaining frames continue the same
    // sequence of positions.
    for (; i < count; ++i, s += step) {
        const float* at = frames + 2 * (s >> kStepFractionBits);
        const double t = static_cast<double>(s & kMask) * kStepFraction;
        outLeft[i] = twoPointValue(at[0], at[2], t);
        outRight[i] = twoPointValue(at[1], at[3], t);
    }
}

void linearInterpolateBlock(const RepitchTables& tables, const float* left, const float* right,
                            std::uint64_t firstFrame, std::uint64_t basePosition, const double* offsets, int count,
                            float* outLeft, float* outRight) {
    if (tables.avx2()) {
        linearInterpolateBlockVector(left, right, firstFrame, basePosition, offsets, count, outLeft, outRight);
    } else {
        linearInterpolateBlockScalar(left, right, firstFrame, basePosition, offsets, count, outLeft, outRight);
    }
}

// One table for every frame: the null second argument goes with the non-null first, which is what
// the gathered form tests.
void sincInterpolateGathered(const RepitchTables& tables, const SincTable& table, const float* buffer,
                             const std::int32_t* windowStarts, const double* fractions, int count, float* outLeft,
                             float* outRight) {
    SONNARIUS_REALTIME_FUNCTION();
    // The limit has to be applied here, since `gatheredSse` loops over whatever count it is given.
    count = std::min(count, kMaxKernelBatch);
    if (tables.avx2()) {
        gatheredAvx2(&table, nullptr, buffer, windowStarts, fractions, count, outLeft, outRight);
    } else {
        gatheredSse(&table, nullptr, buffer, windowStarts, fractions, count, outLeft, outRight);
    }
}

// The overload for a table per frame. The null first argument makes the gathered form look up
// `frameTables[i]` for each frame.
void sincInterpolateGathered(const RepitchTables& tables, const SincTable* const* frameTables, const float* buffer,
                             const std::int32_t* windowStarts, const double* fractions, int count, float* outLeft,
                             float* outRight) {
    SONNARIUS_REALTIME_FUNCTION();
    count = std::min(count, kMaxKernelBatch);
    if (tables.avx2()) {
        gatheredAvx2(nullptr, frameTables, buffer, windowStarts, fractions, count, outLeft, outRight);
    } else {
        gatheredSse(nullptr, frameTables, buffer, windowStarts, fractions, count, outLeft, outRight);
    }
}

// The shared-table form: the filter lane processes each frame but its ramp is not stepped here.
void sincInterpolateGatheredFilteredSse(const SincTable& table, const float* buffer, const std::int32_t* windowStarts,
                                        const double* fractions, int count, FilteredRead voice, float* outLeft,
                                        float* outRight) {
    SONNARIUS_REALTIME_FUNCTION();
    gatheredFilteredSse<false>(&table, nullptr, buffer, windowStarts, fractions, std::min(count, kMaxKernelBatch),
                               voice, outLeft, outRight);
}

// The form with a table per frame, which also steps the lane's ramp once before each frame.
void sincInterpolateGatheredFilteredSse(const SincTable* const* frameTables, const float* buffer,
                                        const std::int32_t* windowStarts, const double* fractions, int count,
                                        FilteredRead voice, float* outLeft, float* outRight) {
    SONNARIUS_REALTIME_FUNCTION();
    gatheredFilteredSse<true>(nullptr, frameTables, buffer, windowStarts, fractions, std::min(count, kMaxKernelBatch),
                              voice, outLeft, outRight);
}

}  // namespace sonnarius::engine::kernels
