#pragma once
// Internal to the counter-mode implementation: the block kernels. Each processes `blocks` whole
// 16-byte blocks whose first counter value is `counter` (stepping modulo 2^32).
#include <cstddef>
#include <cstdint>

#include "common/aes_key_schedule.h"

namespace sonnarius::aes_detail {

void encryptBlockPortable(const AesKeySchedule& schedule, const std::uint8_t in[16], std::uint8_t out[16]);
void ctrBlocksPortable(const AesKeySchedule& schedule, const std::uint8_t nonce[12], std::uint32_t counter,
                       const std::uint8_t* source, std::uint8_t* destination, std::size_t blocks);

// AES instructions, 128 bits per instruction (aes_kernel_narrow.cpp).
void encryptBlockNarrow(const AesKeySchedule& schedule, const std::uint8_t in[16], std::uint8_t out[16]);
void ctrBlocksNarrow(const AesKeySchedule& schedule, const std::uint8_t nonce[12], std::uint32_t counter,
                     const std::uint8_t* source, std::uint8_t* destination, std::size_t blocks);

// Vector AES, two blocks per instruction through the wide round keys (aes_kernel_wide.cpp).
void ctrBlocksWide(const AesKeySchedule& schedule, const std::uint8_t nonce[12], std::uint32_t counter,
                   const std::uint8_t* source, std::uint8_t* destination, std::size_t blocks);

}  // namespace sonnarius::aes_detail
