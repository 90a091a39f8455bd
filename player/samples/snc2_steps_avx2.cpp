/*
 * Rebuilds eight samples per step from bit-packed residuals in AVX2 lanes. Each step unpacks and
 * sign-extends a run of width bytes, undoes the predictor with prefix sums, and wraps to 24 bits.
 * Lane 7 carries into the next step; state is read before the loop and written after it.
 */
#include <immintrin.h>

#include <cstring>

#include "player/samples/snc2_steps.h"

namespace sonnarius::samples::snc2 {

namespace {

// Inclusive prefix sum of 8 lanes.
__attribute__((target("avx2"))) inline __m256i prefixSum(__m256i x) {
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 4));
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
    // The byte shifts work within each 128-bit half, so lanes 4..7 still lack the total of lanes
    // 0..3: eight ones give 1,2,3,4,1,2,3,4 here and 1 to 8 after the last addition.
    const __m256i low = _mm256_permute2x128_si256(x, x, 0x08);  // high half = low half of x, low half = 0
    return _mm256_add_epi32(x, _mm256_shuffle_epi32(low, 0xFF));
}

__attribute__((target("avx2"))) inline __m256i lane7(__m256i x) {
    return _mm256_permutevar8x32_epi32(x, _mm256_set1_epi32(7));
}

}  // namespace

__attribute__((target("avx2"))) void decodeStepsAvx2(const std::uint8_t* src, unsigned steps, unsigned width,
                                                     unsigned order, Snc2ChannelState& state, std::int32_t* out) {
    if (width == 0 || width > 24) {
        decodeStepsScalar(src, steps, width, order, state, out);
        return;
    }
    const UnpackTable& table = buildSnc2UnpackTables()[width];
    const __m256i shuffle = _mm256_load_si256(reinterpret_cast<const __m256i*>(table.shuffle));
    const __m256i shift = _mm256_load_si256(reinterpret_cast<const __m256i*>(table.shift));
    const __m128i signShift = _mm_cvtsi32_si128(static_cast<int>(32 - width));
    const __m128i reduceShift = _mm_cvtsi32_si128(8);
    const unsigned high = table.highHalfOffset;
    __m256i sample = _mm256_set1_epi32(state.sample);
    __m256i difference = _mm256_set1_epi32(state.difference);
    __m256i values = _mm256_setzero_si256();
    for (unsigned k = 0; k < steps; ++k, src += width, out += 8) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + high));
        __m256i r = _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), shuffle);
        r = _mm256_srlv_epi32(r, shift);
        // Shifting left drops bits above the field, and the arithmetic shift back extends its
        // sign: at width 4, 0xF becomes -1.
        r = _mm256_sra_epi32(_mm256_sll_epi32(r, signShift), signShift);
        if (order == 2) {
            // Sums twice: with sample 10, difference 2 and residuals 1,0,0, the differences are
            // 3,3,3 and the samples 13,16,19.
            const __m256i d = _mm256_add_epi32(prefixSum(r), difference);
            values = _mm256_add_epi32(prefixSum(d), sample);
            difference = lane7(d);
        } else if (order == 1) {
            values = _mm256_add_epi32(prefixSum(r), sample);
        } else {
            values = r;
        }
        values = _mm256_sra_epi32(_mm256_sll_epi32(values, reduceShift), reduceShift);
        sample = lane7(values);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), values);
    }
    // With no steps, out[-1] would lie before the buffer. The difference comes from the stored
    // samples because orders 0 and 1 do not track it in the loop.
    if (steps > 0) {
        state.sample = out[-1];
        state.difference =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(out[-1]) - static_cast<std::uint32_t>(out[-2]));
    }
}

}  // namespace sonnarius::samples::snc2
