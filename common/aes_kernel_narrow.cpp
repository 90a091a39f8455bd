// AES-instruction kernels, compiled for those instructions only through per-function target
// attributes: the rest of the program keeps the baseline instruction set.
#include <immintrin.h>

#include <cstring>

#include "common/aes_kernels.h"

namespace sonnarius::aes_detail {

namespace {

#define SN_AES_NARROW __attribute__((target("aes,sse2,ssse3")))

SN_AES_NARROW inline __m128i encrypt(const __m128i* rk, __m128i b) {
    b = _mm_xor_si128(b, rk[0]);
    for (int r = 1; r < 14; ++r) b = _mm_aesenc_si128(b, rk[r]);
    return _mm_aesenclast_si128(b, rk[14]);
}

}  // namespace

SN_AES_NARROW void encryptBlockNarrow(const AesKeySchedule& schedule, const std::uint8_t in[16], std::uint8_t out[16]) {
    __m128i rk[15];
    for (int r = 0; r < 15; ++r) rk[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule.roundKeys[r]));
    const __m128i b = encrypt(rk, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), b);
}

SN_AES_NARROW void ctrBlocksNarrow(const AesKeySchedule& schedule, const std::uint8_t nonce[12], std::uint32_t counter,
                                   const std::uint8_t* source, std::uint8_t* destination, std::size_t blocks) {
    __m128i rk[15];
    for (int r = 0; r < 15; ++r) rk[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule.roundKeys[r]));
    std::uint32_t n[3];
    std::memcpy(n, nonce, 12);
    // The counter sits in lane 3 as a native integer (so a lane add wraps modulo 2^32 exactly
    // like the stream) and is turned big-endian by the byte shuffle.
    const __m128i toBlock = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 14, 13, 12);
    __m128i ctr = _mm_setr_epi32(static_cast<int>(n[0]), static_cast<int>(n[1]), static_cast<int>(n[2]),
                                 static_cast<int>(counter));
    const __m128i one = _mm_setr_epi32(0, 0, 0, 1);
    // Eight independent blocks in flight hide the instruction latency; the keystream is the same
    // as one block at a time.
    constexpr std::size_t kLanes = 8;
    while (blocks >= kLanes) {
        __m128i b[kLanes];
        for (std::size_t i = 0; i < kLanes; ++i) {
            b[i] = _mm_xor_si128(_mm_shuffle_epi8(ctr, toBlock), rk[0]);
            ctr = _mm_add_epi32(ctr, one);
        }
        for (int r = 1; r < 14; ++r)
            for (std::size_t i = 0; i < kLanes; ++i) b[i] = _mm_aesenc_si128(b[i], rk[r]);
        for (std::size_t i = 0; i < kLanes; ++i) {
            b[i] = _mm_aesenclast_si128(b[i], rk[14]);
            const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i * 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i * 16), _mm_xor_si128(in, b[i]));
        }
        source += kLanes * 16;
        destination += kLanes * 16;
        blocks -= kLanes;
    }
    for (; blocks > 0; --blocks) {
        const __m128i k = encrypt(rk, _mm_shuffle_epi8(ctr, toBlock));
        ctr = _mm_add_epi32(ctr, one);
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), _mm_xor_si128(in, k));
        source += 16;
        destination += 16;
    }
}

}  // namespace sonnarius::aes_detail
