// The AVX-512 forms of the sinc kernel, stepped and on a block of offsets. Each frame's taps are
// blended once from the packed rows and spread to both channels by a permute, two frames share each
// 16-lane multiply-add, and eight positions are split at a time. Every lane runs the operations of
// the AVX2 frame form in the same order (blend t·d + c fused, then k0·w0, + k1·w1 fused, + k2·w2
// fused, then the same pairwise sums), so the frames are bit-identical to it. The positions are
// split in integer registers and the blends read back from memory: taking lanes out of vectors cost
// vector operations on every frame, and vector operations, not loads, bound this kernel. For the
// same reason a group's taps are all blended and spread before its windows are weighed, which lets
// the processor overlap more of the group. Compiled for those instructions through per-function
// target attributes only; the dispatchers call them only when `RepitchTables::avx512()` found them
// supported.
// GCC 12's AVX-512 headers build their undefined vectors by self-initialisation, which its own
// uninitialised-use warning then reports inside the header. (Clang has no such warning group.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <algorithm>

#include "common/realtime.h"
#include "player/engine/kernels/repitch_detail.h"
#include "player/engine/kernels/repitch_kernels.h"

#define SN_W512 __attribute__((target("avx512f,avx512dq,avx512vl,avx2,fma")))

namespace sonnarius::engine::kernels {

namespace {

// Eight window entries from `at` of frame a (lanes 0–7) and of frame b (lanes 8–15).
SN_W512 inline __m512 windowPair(const float* windowA, const float* windowB, int at) {
    return _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_loadu_ps(windowA + at)), _mm256_loadu_ps(windowB + at), 1);
}

// The packed taps of frames a and b blended and spread: tap t of a frame weighs the entries 2t
// (left) and 2t + 1 (right) of its window, and k[g] holds the weights of entries 8g .. 8g + 7 of
// frame a (lanes 0–7) and of frame b (lanes 8–15).
SN_W512 inline void spreadPair(const SincTable& table, std::int64_t phaseA, float blendA, std::int64_t phaseB,
                               float blendB, __m512 k[3]) {
    const float* ra = table.packed[phaseA];
    const float* rb = table.packed[phaseB];
    const __m512 ka = _mm512_fmadd_ps(_mm512_set1_ps(blendA), _mm512_load_ps(ra + 16), _mm512_load_ps(ra));
    const __m512 kb = _mm512_fmadd_ps(_mm512_set1_ps(blendB), _mm512_load_ps(rb + 16), _mm512_load_ps(rb));
    const __m512i spread0 = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 16, 16, 17, 17, 18, 18, 19, 19);
    const __m512i four = _mm512_set1_epi32(4);
    const __m512i spread1 = _mm512_add_epi32(spread0, four);
    const __m512i spread2 = _mm512_add_epi32(spread1, four);
    k[0] = _mm512_permutex2var_ps(ka, spread0, kb);
    k[1] = _mm512_permutex2var_ps(ka, spread1, kb);
    k[2] = _mm512_permutex2var_ps(ka, spread2, kb);
}

// The 24 weighted entries of frames a (lanes 0–7) and b (lanes 8–15), summed per position as the
// AVX2 form's accumulator: lane j holds k0·w[j] + k1·w[8 + j] + k2·w[16 + j].
SN_W512 inline __m512 weighPair(const __m512 k[3], const float* windowA, const float* windowB) {
    __m512 acc = _mm512_mul_ps(k[0], windowPair(windowA, windowB, 0));
    acc = _mm512_fmadd_ps(k[1], windowPair(windowA, windowB, 8), acc);
    return _mm512_fmadd_ps(k[2], windowPair(windowA, windowB, 16), acc);
}

// Two accumulator pairs (frames a b, c d) to the sums of four frames: in each 128-bit block f,
// lane 0 = left and lane 1 = right of frame f, as (lo + hi) then (s0 + s2, s1 + s3).
SN_W512 inline __m512 reduceFour(__m512 ab, __m512 cd) {
    const __m512 lo = _mm512_shuffle_f32x4(ab, cd, _MM_SHUFFLE(2, 0, 2, 0));
    const __m512 hi = _mm512_shuffle_f32x4(ab, cd, _MM_SHUFFLE(3, 1, 3, 1));
    const __m512 s = _mm512_add_ps(lo, hi);
    return _mm512_add_ps(s, _mm512_permute_ps(s, _MM_SHUFFLE(1, 0, 3, 2)));
}

// Eight frames from their windows' frames, phase rows and blends (read from memory: see below);
// the first `valid` are stored.
SN_W512 inline void eightFrames(const SincTable& table, const float* frames, const std::int64_t* frame,
                                const std::int64_t* phase, const float* blend, int valid, float* outLeft,
                                float* outRight) {
    // Lefts of frames 0–7 in lanes 0–7, rights in lanes 8–15, from the two groups' block layout.
    const __m512i gather = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29);
    __m512 k[4][3];
    for (int j = 0; j < 4; ++j) spreadPair(table, phase[2 * j], blend[2 * j], phase[2 * j + 1], blend[2 * j + 1], k[j]);
    __m512 acc[4];
    for (int j = 0; j < 4; ++j) {
        acc[j] = weighPair(k[j], frames + 2 * (frame[2 * j] - kSincFramesBefore),
                           frames + 2 * (frame[2 * j + 1] - kSincFramesBefore));
    }
    const __m512 sums = _mm512_permutex2var_ps(reduceFour(acc[0], acc[1]), gather, reduceFour(acc[2], acc[3]));
    if (valid == 8) {
        _mm256_storeu_ps(outLeft, _mm512_castps512_ps256(sums));
        _mm256_storeu_ps(outRight, _mm512_extractf32x8_ps(sums, 1));
    } else {
        const auto inside = static_cast<__mmask8>((1u << valid) - 1);
        _mm256_mask_storeu_ps(outLeft, inside, _mm512_castps512_ps256(sums));
        _mm256_mask_storeu_ps(outRight, inside, _mm512_extractf32x8_ps(sums, 1));
    }
}

}  // namespace

SN_W512 void sincInterpolateStepsAvx512(const SincTable& table, const float* frames, std::uint64_t start,
                                        std::uint64_t step, int count, float* outLeft, float* outRight) {
    SONNARIUS_REALTIME_FUNCTION();
    constexpr std::uint64_t kBlendBits = kStepFractionBits - 8;  // below the 256 phase rows
    count = std::min(count, kMaxKernelBatch);
    if (count <= 0) return;
    const __m512i blendMask = _mm512_set1_epi64(static_cast<long long>((std::uint64_t{1} << kBlendBits) - 1));
    const __m512d blendScale = _mm512_set1_pd(1.0 / static_cast<double>(std::uint64_t{1} << kBlendBits));
    const __m512i lanes = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
    const std::uint64_t last = start + static_cast<std::uint64_t>(count - 1) * step;
    __m512i s = _mm512_add_epi64(_mm512_set1_epi64(static_cast<long long>(start)),
                                 _mm512_mullo_epi64(lanes, _mm512_set1_epi64(static_cast<long long>(step))));
    const __m512i step8 = _mm512_set1_epi64(static_cast<long long>(8 * step));
    std::uint64_t first = start;
    for (int i = 0; i < count; i += 8) {
        // Past the last frame the positions repeat it: nothing is read beyond what it reads, and
        // only the frames asked for are stored.
        const int valid = std::min(8, count - i);
        const __mmask8 inside = static_cast<__mmask8>((1u << valid) - 1);
        const __m512i at = _mm512_mask_blend_epi64(inside, _mm512_set1_epi64(static_cast<long long>(last)), s);
        // The low bits convert exactly, as the AVX2 form's 2^52 trick does.
        alignas(32) float blend[8];
        const __m512d low = _mm512_cvtepi64_pd(_mm512_and_si512(at, blendMask));
        _mm256_store_ps(blend, _mm512_cvtpd_ps(_mm512_mul_pd(low, blendScale)));
        // Without this the compiler takes each blend out of the register by a shuffle.
        __asm__ volatile("" : : "r"(blend) : "memory");
        std::int64_t frame[8];
        std::int64_t phase[8];
        for (int j = 0; j < 8; ++j) {
            const std::uint64_t position = std::min(first + static_cast<std::uint64_t>(j) * step, last);
            frame[j] = static_cast<std::int64_t>(position >> kStepFractionBits);
            phase[j] = static_cast<std::int64_t>((position >> kBlendBits) & (kSincPhases - 1));
        }
        first += 8 * step;
        eightFrames(table, frames, frame, phase, blend, valid, outLeft + i, outRight + i);
        s = _mm512_add_epi64(s, step8);
    }
}

SN_W512 void sincInterpolateBlockAvx512(const SincTable& table, const float* frames, std::uint64_t firstFrame,
                                        std::uint64_t basePosition, const double* offsets, int count, float* outLeft,
                                        float* outRight) {
    SONNARIUS_REALTIME_FUNCTION();
    using namespace repitch_detail;
    const double base = relativeBase(firstFrame, basePosition);
    count = std::min(count, kMaxKernelBatch);
    const __m512d phases = _mm512_set1_pd(kSincPhases);
    for (int i = 0; i < count; i += 8) {
        // Past the last frame the positions repeat it, as in the stepped form.
        const int valid = std::min(8, count - i);
        const auto inside = static_cast<__mmask8>((1u << valid) - 1);
        const __m512d r = _mm512_add_pd(
            _mm512_set1_pd(base), _mm512_mask_blend_pd(inside, _mm512_set1_pd(offsets[i + valid - 1]),
                                                       _mm512_maskz_loadu_pd(inside, offsets + i)));
        alignas(32) float blend[8];
        std::int64_t frame[8];
        std::int64_t phase[8];
        const __mmask8 narrow = _mm512_cmp_pd_mask(r, _mm512_setzero_pd(), _CMP_GE_OQ) &
                                _mm512_cmp_pd_mask(_mm512_add_pd(r, _mm512_set1_pd(1.0)),
                                                   _mm512_set1_pd(kNarrowPositionLimit), _CMP_LT_OQ);
        if (narrow == 0xFF) {
            // The split of splitPosition and phaseOf, eight at a time (the AVX2 form's splitFour
            // and phasesFour).
            const __m512d whole = _mm512_roundscale_pd(r, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
            const __m512d x = _mm512_mul_pd(_mm512_sub_pd(r, whole), phases);
            __m256i p = _mm512_cvttpd_epi32(x);
            p = _mm256_max_epi32(_mm256_min_epi32(p, _mm256_set1_epi32(kSincPhases - 1)), _mm256_setzero_si256());
            _mm256_store_ps(blend, _mm512_cvtpd_ps(_mm512_sub_pd(x, _mm512_cvtepi32_pd(p))));
            alignas(32) std::int32_t n[8];
            alignas(32) std::int32_t row[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(n), _mm512_cvttpd_epi32(whole));
            _mm256_store_si256(reinterpret_cast<__m256i*>(row), p);
            // Read back from memory, as the stepped form's are.
            __asm__ volatile("" : : "r"(blend), "r"(n), "r"(row) : "memory");
            for (int j = 0; j < 8; ++j) {
                frame[j] = n[j];
                phase[j] = row[j];
            }
        } else {
            // Outside the 32-bit range: one position at a time in 64 bits.
            for (int j = 0; j < 8; ++j) {
                double fraction;
                splitPosition(base + offsets[i + std::min(j, valid - 1)], frame[j], fraction);
                std::int32_t p;
                phaseOf(fraction, p, blend[j]);
                phase[j] = p;
            }
        }
        eightFrames(table, frames, frame, phase, blend, valid, outLeft + i, outRight + i);
    }
}

}  // namespace sonnarius::engine::kernels
