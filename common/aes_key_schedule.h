#pragma once
#include <cstdint>

// The expanded key that counter mode and its block kernels share (aes_ctr.h makes and caches it).
namespace sonnarius {

// One expanded AES-256 key: the 15 round keys, and (when the processor offers 256-bit vector
// AES with AVX2 and the OS saves the 256-bit state) each round key repeated in both halves of a
// 32-byte unit so that two counter blocks go through one instruction.
struct alignas(32) AesKeySchedule {
    std::uint8_t roundKeys[15][16];
    std::uint8_t reserved[16];  // keeps the wide copy on a 32-byte boundary
    std::uint8_t wideRoundKeys[15][32];
    bool wide = false;
};
static_assert(sizeof(AesKeySchedule) == 768, "the schedule is one 768-byte unit");

}  // namespace sonnarius
