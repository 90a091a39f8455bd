// The wide forms of the repitch kernels: AVX2 with fused multiply-adds. Compiled for those
// instructions through per-function target attributes only; the dispatchers call them only when
// `RepitchTables::avx2()` found them supported.
#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "common/realtime.h"
#include "player/engine/kernels/repitch_detail.h"
#include "player/engine/kernels/repitch_kernels.h"

// Reads audio at fractional positions, by a 12-tap sinc or by two points, and finds the decaying
// peak of a block. A sinc read splits its position into a whole frame, a table row and a blend,
// then `accumulate` weights the window and `reduceOne` or `reduceFour` folds the eight partial
// sums into left and right. Most loops take four frames at a time and finish the rest singly with
// the scalar helpers, which must give the same row and blend as the vector ones. Nothing is kept
// between calls here; the filtered reads change the caller's filter lane and capture ring, so
// their batches must arrive in playing order.
#define SN_WIDE __attribute__((target("avx2,fma")))

namespace sonnarius::engine::kernels {

using namespace repitch_detail;

namespace {

// The 24 weighted entries of one output frame, summed per position (even entries left, odd right).
SN_WIDE inline __m256 accumulate(const SincTable& table, const float* window, std::int32_t phase, float blend) {
    // `c` is the weight row at this phase and `d` the change that `blend` scales, so the weights
    // used are c + blend × d. A row holds 24 floats, one per window entry, which lets interleaved
    // left and right samples be multiplied without being separated first.
    const float* c = table.coefficients[phase];
    const float* d = table.deltas[phase];
    const __m256 t = _mm256_set1_ps(blend);
    const __m256 k0 = _mm256_fmadd_ps(t, _mm256_loadu_ps(d), _mm256_loadu_ps(c));
    const __m256 k1 = _mm256_fmadd_ps(t, _mm256_loadu_ps(d + 8), _mm256_loadu_ps(c + 8));
    const __m256 k2 = _mm256_fmadd_ps(t, _mm256_loadu_ps(d + 16), _mm256_loadu_ps(c + 16));
    // Every load is unaligned because a window may start at any frame. The three products are
    // summed in a fixed order, and all sinc paths in these wide forms go through this function, so
    // the same window, row and blend give the same eight partial sums whichever path asked for
    // them.
    __m256 acc = _mm256_mul_ps(k0, _mm256_loadu_ps(window));
    acc = _mm256_fmadd_ps(k1, _mm256_loadu_ps(window + 8), acc);
    return _mm256_fmadd_ps(k2, _mm256_loadu_ps(window + 16), acc);
}

// Folds the upper half onto the lower, then the upper pair onto the lower pair. Left is (0 + 4) +
// (2 + 6) and right is (1 + 5) + (3 + 7) by lane number. Float addition depends on order, so
// changing the grouping can change the last bits of the result.
SN_WIDE inline void reduceOne(__m256 acc, float& left, float& right) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    left = _mm_cvtss_f32(s);
    right = _mm_cvtss_f32(_mm_shuffle_ps(s, s, 1));
}

// Four accumulators to four left and four right outputs.
SN_WIDE inline void reduceFour(__m256 a, __m256 b, __m256 c, __m256 d, float* outLeft, float* outRight) {
    // Each register receives two folded accumulators: lanes 0..3 plus lanes 4..7 of `a` in its low
    // half and of `c` in its high half, and likewise `b` and `d`. Pairing a with c rather than
    // with b is what lets the later per-half shuffles end in the order a, b, c, d.
    const __m256 ac = _mm256_add_ps(_mm256_permute2f128_ps(a, c, 0x20), _mm256_permute2f128_ps(a, c, 0x31));
    const __m256 bd = _mm256_add_ps(_mm256_permute2f128_ps(b, d, 0x20), _mm256_permute2f128_ps(b, d, 0x31));
    // Gathers the low pairs in `u` and the high pairs in `v`, so their sum is (0 + 4) + (2 + 6)
    // for left, the same grouping as `reduceOne`. A frame therefore does not change when it moves
    // between a group of four and the single-frame remainder.
    const __m256 u = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(ac), _mm256_castps_pd(bd)));
    const __m256 v = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(ac), _mm256_castps_pd(bd)));
    const __m256 s = _mm256_add_ps(u, v);                                // La Ra Lb Rb | Lc Rc Ld Rd
    const __m256 lr = _mm256_shuffle_ps(s, s, _MM_SHUFFLE(3, 1, 2, 0));  // La Lb Ra Rb | Lc Ld Rc Rd
    // Swaps the two middle 64-bit pairs, giving La Lb Lc Ld in the low half and Ra Rb Rc Rd in the
    // high half, ready for the two stores.
    const __m256 out = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(lr), _MM_SHUFFLE(3, 1, 2, 0)));
    _mm_storeu_ps(outLeft, _mm256_castps256_ps128(out));
    _mm_storeu_ps(outRight, _mm256_extractf128_ps(out, 1));
}

// Phase rows and blends of four fractions, as `phaseOf` computes them.
SN_WIDE inline void phasesFour(__m256d fraction, std::int32_t* phases, float* blends) {
    // For a fraction of 0.3 the product is 76.8, which gives row 76 and blend 0.8.
    const __m256d x = _mm256_mul_pd(fraction, _mm256_set1_pd(kSincPhases));
    __m128i p = _mm256_cvttpd_epi32(x);
    // A tiny negative position minus its floor can round to a fraction of exactly 1.0. The product
    // is then 256, the row is held at 255, and the blend, measured from the clamped row, becomes
    // 1.0 instead of the index running past the table.
    p = _mm_max_epi32(_mm_min_epi32(p, _mm_set1_epi32(kSincPhases - 1)), _mm_setzero_si128());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(phases), p);
    _mm_storeu_ps(blends, _mm256_cvtpd_ps(_mm256_sub_pd(x, _mm256_cvtepi32_pd(p))));
}

// Splits four relative positions into frames (32-bit) and fractions when all lie in the narrow
// range; false (nothing written) otherwise.
SN_WIDE inline bool splitFour(double base, const double* offsets, std::int64_t* frames, __m256d& fraction) {
    const __m256d r = _mm256_add_pd(_mm256_set1_pd(base), _mm256_loadu_pd(offsets));
    // The comparisons are ordered, so a NaN position fails them and the whole group is refused.
    // Adding 1 before the upper test keeps the following frame within 32 bits as well.
    const __m256d low = _mm256_cmp_pd(r, _mm256_setzero_pd(), _CMP_GE_OQ);
    const __m256d high =
        _mm256_cmp_pd(_mm256_add_pd(r, _mm256_set1_pd(1.0)), _mm256_set1_pd(kNarrowPositionLimit), _CMP_LT_OQ);
    if (_mm256_movemask_pd(_mm256_and_pd(low, high)) != 0xF) return false;
    const __m256d whole = _mm256_floor_pd(r);
    fraction = _mm256_sub_pd(r, whole);
    alignas(16) std::int32_t n[4];
    // AVX2 has no direct conversion from double to 64-bit integers, so the frames pass through 32
    // bits and are widened in the loop below. The range test above is what makes this conversion
    // exact.
    _mm_store_si128(reinterpret_cast<__m128i*>(n), _mm256_cvttpd_epi32(whole));
    for (int j = 0; j < 4; ++j) frames[j] = n[j];
    return true;
}

// Eight two-point frames whose source frames lie within 16 consecutive frames from the first
// one's (steps up to about 2, positions not falling): the frames are loaded once per channel and
// picked by permutes. Masked loads read nothing beyond the last frame needed. Same arithmetic as
// the scalar form (no fused multiply-add), so the results are identical. False (nothing written)
// when the positions do not fit.
SN_WIDE inline bool twoPointEight(const float* left, const float* right, double base, const double* offsets,
                                  float* outLeft, float* outRight) {
    const __m256d r0 = _mm256_add_pd(_mm256_set1_pd(base), _mm256_loadu_pd(offsets));
    const __m256d r1 = _mm256_add_pd(_mm256_set1_pd(base), _mm256_loadu_pd(offsets + 4));
    // The limit is lowered by one frame because frame k + 1 is read too.
    const __m256d limit = _mm256_set1_pd(kNarrowPositionLimit - 1.0);
    const __m256d inRange = _mm256_and_pd(
        _mm256_and_pd(_mm256_cmp_pd(r0, _mm256_setzero_pd(), _CMP_GE_OQ), _mm256_cmp_pd(r0, limit, _CMP_LT_OQ)),
        _mm256_and_pd(_mm256_cmp_pd(r1, _mm256_setzero_pd(), _CMP_GE_OQ), _mm256_cmp_pd(r1, limit, _CMP_LT_OQ)));
    if (_mm256_movemask_pd(inRange) != 0xF) return false;
    const __m256d w0 = _mm256_floor_pd(r0), w1 = _mm256_floor_pd(r1);
    const __m256i k = _mm256_set_m128i(_mm256_cvttpd_epi32(w1), _mm256_cvttpd_epi32(w0));
    const int k0 = _mm256_cvtsi256_si32(k);
    // Frames are counted from the first position's frame, so the first index is 0 and the others
    // can serve directly as permute indices.
    const __m256i idx = _mm256_sub_epi32(k, _mm256_set1_epi32(k0));
    const int last = _mm256_extract_epi32(idx, 7);
    // Positions must not fall below the first one nor rise past the last, and span < 15 frames.
    const __m256i bad = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), idx),
                                        _mm256_cmpgt_epi32(idx, _mm256_set1_epi32(last)));
    // Each position also needs its next frame, so a last index of 14 reaches index 15, the end of
    // the two eight-float loads. A last index below zero is refused too, since the first index, 0,
    // then exceeds it.
    if (last > 14 || !_mm256_testz_si256(bad, bad)) return false;
    const __m256 f = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_sub_pd(r1, w1)), _mm256_cvtpd_ps(_mm256_sub_pd(r0, w0)));
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // Frames 0 to last + 1 are needed, which is last + 2 in number. With last = 9 that makes 11:
    // all eight lanes of the low load and three of the high one. With last = 3 the high mask is
    // empty and the low one covers five lanes.
    const __m256i needLow = _mm256_cmpgt_epi32(_mm256_set1_epi32(last + 2), lanes);
    const __m256i needHigh = _mm256_cmpgt_epi32(_mm256_set1_epi32(last + 2 - 8), lanes);
    const __m256i next = _mm256_add_epi32(idx, _mm256_set1_epi32(1));
    // The permute uses only the low three bits of an index, so index 9 picks lane 1 from both
    // loads and this mask chooses the high one. The next frame needs a mask of its own: at index 7
    // the first point comes from the low load and the second from the high load.
    const __m256 highA = _mm256_castsi256_ps(_mm256_cmpgt_epi32(idx, _mm256_set1_epi32(7)));
    const __m256 highB = _mm256_castsi256_ps(_mm256_cmpgt_epi32(next, _mm256_set1_epi32(7)));
    const float* channels[2] = {left + k0, right + k0};
    float* outs[2] = {outLeft, outRight};
    for (int c = 0; c < 2; ++c) {
        const __m256 lo = _mm256_maskload_ps(channels[c], needLow);
        const __m256 hi = _mm256_maskload_ps(channels[c] + 8, needHigh);
        const __m256 a = _mm256_blendv_ps(_mm256_permutevar8x32_ps(lo, idx), _mm256_permutevar8x32_ps(hi, idx), highA);
        const __m256 b =
            _mm256_blendv_ps(_mm256_permutevar8x32_ps(lo, next), _mm256_permutevar8x32_ps(hi, next), highB);
        _mm256_storeu_ps(outs[c], _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), f)));
    }
    return true;
}

// Works one frame at a time because the filter lane handles each frame as it is produced. The flag
// is fixed at compile time, so the table pointer that the caller passes as null is not
// dereferenced.
template <bool PerFrameTables>
SN_WIDE void gatheredFilteredAvx2(const SincTable* table, const SincTable* const* frameTables, const float* buffer,
                                  const std::int32_t* windowStarts, const double* fractions, int count,
                                  FilteredRead voice, float* outLeft, float* outRight) {
    for (int i = 0; i < count; ++i) {
        std::int32_t phase;
        float blend;
        phaseOf(fractions[i], phase, blend);
        float frame[2];
        reduceOne(accumulate(PerFrameTables ? *frameTables[i] : *table, buffer + windowStarts[i], phase, blend),
                  frame[0], frame[1]);
        // The ring takes the frame before `processFrame` is given it, so it holds interpolated
        // audio without the voice's filtering. Storing it after that call would change what
        // readers of the ring see.
        if (voice.capture != nullptr) voice.capture->push(frame[0], frame[1]);
        // The ramp moves before the frame is filtered, once per frame, so the number of steps
        // taken equals `count`.
        if (PerFrameTables) voice.lane.rampStep();
        voice.lane.processFrame(frame);
        outLeft[i] = frame[0];
        outRight[i] = frame[1];
    }
}

}  // namespace

// `frames` already points at the first frame of the window, five before the position, so nothing
// is subtracted here as it is in the block forms.
SN_WIDE void sincInterpolateAvx2(const SincTable& table, const float* frames, double fraction, float* out) {
    SONNARIUS_REALTIME_FUNCTION();
    std::int32_t phase;
    float blend;
    phaseOf(fraction, phase, blend);
    reduceOne(accumulate(table, frames, phase, blend), out[0], out[1]);
}

// Positions are made relative to the buffer before any offset is added. A large absolute index
// would otherwise use up the precision of the double and leave less for the fraction.
SN_WIDE void sincInterpolateBlockAvx2(const SincTable& table, const float* frames, std::uint64_t firstFrame,
                                      std::uint64_t basePosition, const double* offsets, int count, float* outLeft,
                                      float* outRight) {
    SONNARIUS_REALTIME_FUNCTION();
    const double base = relativeBase(firstFrame, basePosition);
    // Frames beyond the batch limit are not written, so a caller with more must split the work. A
    // count of zero or less skips both loops.
    count = std::min(count, kMaxKernelBatch);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        std::int64_t n[4];
        alignas(16) std::int32_t phase[4];
        alignas(16) float blend[4];
        __m256d fraction;
        // One position out of range sends the whole group of four to the scalar split. Both routes
        // yield the same frames, rows and blends, so only the speed differs.
        if (splitFour(base, offsets + i, n, fraction)) {
            phasesFour(fraction, phase, blend);
        } else {
            // Outside the 32-bit range: one position at a time in 64 bits.
            for (int j = 0; j < 4; ++j) {
                double f;
                splitPosition(base + offsets[i + j], n[j], f);
                phaseOf(f, phase[j], blend[j]);
            }
        }
        // Turns a frame number into a float index of interleaved stereo: for frame 100 the window
        // starts at 2 × (100 − 5) = 190.
        const __m256 a0 = accumulate(table, frames + 2 * (n[0] - kSincFramesBefore), phase[0], blend[0]);
        const __m256 a1 = accumulate(table, frames + 2 * (n[1] - kSincFramesBefore), phase[1], blend[1]);
        const __m256 a2 = accumulate(table, frames + 2 * (n[2] - kSincFramesBefore), phase[2], blend[2]);
        const __m256 a3 = accumulate(table, frames + 2 * (n[3] - kSincFramesBefore), phase[3], blend[3]);
        reduceFour(a0, a1, a2, a3, outLeft + i, outRight + i);
    }
    for (; i < count; ++i) {
        std::int64_t n;
        double f;
        splitPosition(base + offsets[i], n, f);
        std::int32_t phase;
        float blend;
        phaseOf(f, phase, blend);
        reduceOne(accumulate(table, frames + 2 * (n - kSincFramesBefore), phase, blend), outLeft[i], outRight[i]);
    }
}

SN_WIDE void sincInterpolateStepsAvx2(const SincTable& table, const float* frames, std::uint64_t start,
                                      std::uint64_t step, int count, float* outLeft, float* outRight) {
    SONNARIUS_REALTIME_FUNCTION();
    // A position has 52 fraction bits: the upper 8 select the row and the lower 44 form the blend.
    // For 5.751953125 the frame is 5, the row 192 and the blend 0.5, since 0.751953125 × 256 =
    // 192.5.
    constexpr std::uint64_t kBlendBits = kStepFractionBits - 8;  // below the 256 phase rows
    count = std::min(count, kMaxKernelBatch);
    // The low bits of a position as a double: or-ed into the mantissa of 2^52, minus 2^52 (exact).
    const __m256i blendMask = _mm256_set1_epi64x(static_cast<long long>((std::uint64_t{1} << kBlendBits) - 1));
    // This is the bit pattern of the double 2^52, whose mantissa bits are all zero. Or-ing in a
    // 44-bit integer gives exactly 2^52 plus that integer, which stands in for the 64-bit integer
    // conversion that AVX2 lacks.
    const __m256i twoTo52Bits = _mm256_set1_epi64x(0x4330000000000000LL);
    const __m256d twoTo52 = _mm256_set1_pd(4503599627370496.0);
    const __m256d blendScale = _mm256_set1_pd(1.0 / static_cast<double>(std::uint64_t{1} << kBlendBits));
    __m256i s = _mm256_setr_epi64x(static_cast<long long>(start), static_cast<long long>(start + step),
                                   static_cast<long long>(start + 2 * step), static_cast<long long>(start + 3 * step));
    const __m256i step4 = _mm256_set1_epi64x(static_cast<long long>(4 * step));
    // Scalar copy of the first lane of `s`. Both must advance by four steps per round, or the
    // blends would belong to other positions than the frames and rows.
    std::uint64_t first = start;
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        alignas(16) float blend[4];
        const __m256d low =
            _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(s, blendMask), twoTo52Bits)), twoTo52);
        // The scaled value is exact in double and rounds once, here, to float, just as `phaseOf`
        // rounds its blend. The empty assembly statement that follows makes the compiler treat
        // `blend` as changed in memory, so it reads the values back instead of extracting lanes.
        _mm_store_ps(blend, _mm256_cvtpd_ps(_mm256_mul_pd(low, blendScale)));
        // Frames and rows from integer arithmetic, blends read back from memory: taking lanes out
        // of vectors costs vector operations on every frame (as in the AVX-512 form).
        __asm__ volatile("" : : "r"(blend) : "memory");
        std::int64_t frame[4];
        std::int32_t phase[4];
        for (int j = 0; j < 4; ++j) {
            const std::uint64_t position = first + static_cast<std::uint64_t>(j) * step;
            frame[j] = static_cast<std::int64_t>(position >> kStepFractionBits);
            phase[j] = static_cast<std::int32_t>((position >> kBlendBits) & (kSincPhases - 1));
        }
        first += 4 * step;
        const __m256 a0 = accumulate(table, frames + 2 * (frame[0] - kSincFramesBefore), phase[0], blend[0]);
        const __m256 a1 = accumulate(table, frames + 2 * (frame[1] - kSincFramesBefore), phase[1], blend[1]);
        const __m256 a2 = accumulate(table, frames + 2 * (frame[2] - kSincFramesBefore), phase[2], blend[2]);
        const __m256 a3 = accumulate(table, frames + 2 * (frame[3] - kSincFramesBefore), phase[3], blend[3]);
        reduceFour(a0, a1, a2, a3, outLeft + i, outRight + i);
        s = _mm256_add_epi64(s, step4);
    }
    constexpr std::uint64_t kFractionMask = (std::uint64_t{1} << kStepFractionBits) - 1;
    // Continues from frame i in the same integer arithmetic, so no rounding builds up over the
    // block. The masked fraction has at most 52 bits and converts to double exactly, which gives
    // these frames the row and blend the vector loop would have given.
    for (std::uint64_t at = start + static_cast<std::uint64_t>(i) * step; i < count; ++i, at += step) {
        std::int32_t phase;
        float blend;
        phaseOf(static_cast<double>(at & kFractionMask) * kStepFraction, phase, blend);
        const auto frame = static_cast<std::int64_t>(at >> kStepFractionBits);
        reduceOne(accumulate(table, frames + 2 * (frame - kSincFramesBefore), phase, blend), outLeft[i], outRight[i]);
    }
}

// Tries eight frames at once, then four, then one. The source frame and its successor must be
// readable for every position, in both channels.
SN_WIDE void linearInterpolateBlockVector(const float* left, const float* right, std::uint64_t firstFrame,
                                          std::uint64_t basePosition, const double* offsets, int count, float* outLeft,
                                          float* outRight) {
    SONNARIUS_REALTIME_FUNCTION();
    const double base = relativeBase(firstFrame, basePosition);
    count = std::min(count, kMaxKernelBatch);
    int i = 0;
    while (i + 8 <= count && twoPointEight(left, right, base, offsets + i, outLeft + i, outRight + i)) i += 8;
    for (; i + 4 <= count; i += 4) {
        // Eight frames are tried again at each group of four, so one awkward stretch, such as a
        // jump in the positions, does not hold the rest of the block to the slower path.
        if (i + 8 <= count && twoPointEight(left, right, base, offsets + i, outLeft + i, outRight + i)) {
            // Together with the loop's own increment this advances by the eight frames just
            // written.
            i += 4;
            continue;
        }
        std::int64_t k[4];
        alignas(16) float f[4];
        __m256d fraction;
        if (splitFour(base, offsets + i, k, fraction)) {
            _mm_store_ps(f, _mm256_cvtpd_ps(fraction));
        } else {
            for (int j = 0; j < 4; ++j) {
                double fr;
                splitPosition(base + offsets[i + j], k[j], fr);
                f[j] = static_cast<float>(fr);
            }
        }
        // The frames are fetched one by one because a group that reaches this point may be spread
        // over the buffer. The difference is scaled and added in float, as in the other two paths.
        for (int j = 0; j < 4; ++j) {
            const float l0 = left[k[j]], r0 = right[k[j]];
            outLeft[i + j] = l0 + (left[k[j] + 1] - l0) * f[j];
            outRight[i + j] = r0 + (right[k[j] + 1] - r0) * f[j];
        }
    }
    for (; i < count; ++i) {
        std::int64_t k;
        double fr;
        splitPosition(base + offsets[i], k, fr);
        const float f = static_cast<float>(fr);
        const float l0 = left[k], r0 = right[k];
        outLeft[i] = l0 + (left[k + 1] - l0) * f;
        outRight[i] = r0 + (right[k + 1] - r0) * f;
    }
}

// Replaces step-by-step decay with one product per value: a value loses 0.9995 once for each value
// visited after it, and the largest product is the result. `decay` must reach index frames ×
// rowCount, the count applied to the incoming peak. With no rows or frames that peak returns
// multiplied by decay[0], which is 1.
SN_WIDE double decayingPeakAvx2(double peak, const double* decay, const float* rows, int rowCount, int frames) {
    SONNARIUS_REALTIME_FUNCTION();
    // std::max(best, x) keeps best when x is not larger (NaN included): maxpd(x, best).
    double scalar = peak * decay[frames * rowCount];
    __m256d best = _mm256_set1_pd(scalar);
    for (int b = 0; b < rowCount; ++b) {
        const float* row = rows + b * kPeakRowStride;
        // Frame a of row b decays rowCount × (frames − a) − b − 1 times.
        const int top = rowCount * frames - b - 1;
        int a = 0;
        for (; a + 4 <= frames; a += 4) {
            const __m256d value = _mm256_cvtps_pd(_mm_loadu_ps(row + a));
            __m256d factor;
            if (rowCount == 1) {
                // With a single row the exponents fall by one per frame, so four neighbouring
                // table entries are loaded from the lowest and reversed. Since a + 4 ≤ frames, the
                // lowest index does not go below zero.
                factor = _mm256_permute4x64_pd(_mm256_loadu_pd(decay + top - a - 3), _MM_SHUFFLE(0, 1, 2, 3));
            } else {
                const int k = top - rowCount * a;
                factor =
                    _mm256_setr_pd(decay[k], decay[k - rowCount], decay[k - 2 * rowCount], decay[k - 3 * rowCount]);
            }
            best = _mm256_max_pd(_mm256_mul_pd(value, factor), best);
        }
        // Values left over after the groups of four go to the scalar maximum, which is merged with
        // the vector lanes at the end. The order of merging does not matter to a maximum.
        for (; a < frames; ++a) scalar = std::max(scalar, static_cast<double>(row[a]) * decay[top - rowCount * a]);
    }
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, best);
    for (double v : lanes) scalar = std::max(scalar, v);
    return scalar;
}

namespace repitch_detail {

// A `table` that is not null serves the whole batch; otherwise each frame reads its own entry of
// `frameTables`. Positions arrive already split, and `windowStarts` already allows for the frames
// before the position, so neither step is repeated here. `count` is used as given.
SN_WIDE void gatheredAvx2(const SincTable* table, const SincTable* const* frameTables, const float* buffer,
                          const std::int32_t* windowStarts, const double* fractions, int count, float* outLeft,
                          float* outRight) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        alignas(16) std::int32_t phase[4];
        alignas(16) float blend[4];
        phasesFour(_mm256_loadu_pd(fractions + i), phase, blend);
        __m256 a[4];
        for (int j = 0; j < 4; ++j) {
            a[j] = accumulate(table != nullptr ? *table : *frameTables[i + j], buffer + windowStarts[i + j], phase[j],
                              blend[j]);
        }
        reduceFour(a[0], a[1], a[2], a[3], outLeft + i, outRight + i);
    }
    for (; i < count; ++i) {
        std::int32_t phase;
        float blend;
        phaseOf(fractions[i], phase, blend);
        reduceOne(accumulate(table != nullptr ? *table : *frameTables[i], buffer + windowStarts[i], phase, blend),
                  outLeft[i], outRight[i]);
    }
}

}  // namespace repitch_detail

// One table serves every frame, and the lane's ramp is not stepped here.
SN_WIDE void sincInterpolateGatheredFilteredAvx2(const SincTable& table, const float* buffer,
                                                 const std::int32_t* windowStarts, const double* fractions, int count,
                                                 FilteredRead voice, float* outLeft, float* outRight) {
    SONNARIUS_REALTIME_FUNCTION();
    gatheredFilteredAvx2<false>(&table, nullptr, buffer, windowStarts, fractions, std::min(count, kMaxKernelBatch),
                                voice, outLeft, outRight);
}

// Each frame brings its own table, and the lane's ramp is stepped before each frame is filtered.
// `frameTables` must hold a valid entry for every frame rendered.
SN_WIDE void sincInterpolateGatheredFilteredAvx2(const SincTable* const* frameTables, const float* buffer,
                                                 const std::int32_t* windowStarts, const double* fractions, int count,
                                                 FilteredRead voice, float* outLeft, float* outRight) {
    SONNARIUS_REALTIME_FUNCTION();
    gatheredFilteredAvx2<true>(nullptr, frameTables, buffer, windowStarts, fractions, std::min(count, kMaxKernelBatch),
                               voice, outLeft, outRight);
}

}  // namespace sonnarius::engine::kernels
