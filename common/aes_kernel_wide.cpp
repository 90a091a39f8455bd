// Vector-AES kernel: two counter blocks per instruction in 256-bit registers. Compiled for
// AVX2 and VAES through per-function target attributes only; called only after the processor
// test of the key schedule.
#include <immintrin.h>

#include <cstring>

#include "common/aes_kernels.h"

namespace sonnarius::aes_detail {

#define SN_AES_WIDE __attribute__((target("avx2,aes,vaes")))

SN_AES_WIDE void ctrBlocksWide(const AesKeySchedule& schedule, const std::uint8_t nonce[12], std::uint32_t counter,
                               const std::uint8_t* source, std::uint8_t* destination, std::size_t blocks) {
    const auto* wk = reinterpret_cast<const __m256i*>(schedule.wideRoundKeys);
    std::uint32_t n[3];
    std::memcpy(n, nonce, 12);
    const __m256i toBlock = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 14, 13, 12,  //
                                             0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 14, 13, 12);
    const int n0 = static_cast<int>(n[0]), n1 = static_cast<int>(n[1]), n2 = static_cast<int>(n[2]);
    // Lanes 3 and 7 hold the counters of the low and high block as native integers.
    __m256i ctr = _mm256_setr_epi32(n0, n1, n2, static_cast<int>(counter), n0, n1, n2, static_cast<int>(counter + 1));
    const __m256i two = _mm256_setr_epi32(0, 0, 0, 2, 0, 0, 0, 2);
    constexpr std::size_t kRegs = 8;  // 16 blocks in flight
    while (blocks >= 2 * kRegs) {
        __m256i b[kRegs];
        const __m256i k0 = _mm256_load_si256(wk);
        for (std::size_t i = 0; i < kRegs; ++i) {
            b[i] = _mm256_xor_si256(_mm256_shuffle_epi8(ctr, toBlock), k0);
            ctr = _mm256_add_epi32(ctr, two);
        }
        for (int r = 1; r < 14; ++r) {
            const __m256i k = _mm256_load_si256(wk + r);
            for (std::size_t i = 0; i < kRegs; ++i) b[i] = _mm256_aesenc_epi128(b[i], k);
        }
        const __m256i kl = _mm256_load_si256(wk + 14);
        for (std::size_t i = 0; i < kRegs; ++i) {
            b[i] = _mm256_aesenclast_epi128(b[i], kl);
            const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i * 32));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i * 32), _mm256_xor_si256(in, b[i]));
        }
        source += kRegs * 32;
        destination += kRegs * 32;
        blocks -= 2 * kRegs;
    }
    while (blocks >= 2) {
        __m256i b = _mm256_xor_si256(_mm256_shuffle_epi8(ctr, toBlock), _mm256_load_si256(wk));
        ctr = _mm256_add_epi32(ctr, two);
        for (int r = 1; r < 14; ++r) b = _mm256_aesenc_epi128(b, _mm256_load_si256(wk + r));
        b = _mm256_aesenclast_epi128(b, _mm256_load_si256(wk + 14));
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination), _mm256_xor_si256(in, b));
        source += 32;
        destination += 32;
        blocks -= 2;
    }
    if (blocks == 1) {
        // The low lane's counter is the next one; the high lane is computed and dropped.
        __m256i b = _mm256_xor_si256(_mm256_shuffle_epi8(ctr, toBlock), _mm256_load_si256(wk));
        for (int r = 1; r < 14; ++r) b = _mm256_aesenc_epi128(b, _mm256_load_si256(wk + r));
        b = _mm256_aesenclast_epi128(b, _mm256_load_si256(wk + 14));
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), _mm_xor_si128(in, _mm256_castsi256_si128(b)));
    }
    _mm256_zeroupper();
}

}  // namespace sonnarius::aes_detail
