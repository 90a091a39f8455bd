#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "common/byte_order.h"

// Packed little-endian 24-bit PCM as floats: a sample's integer over 2^23, so that full scale is
// [-1, 1). Every reader of 24-bit audio converts through these, so a page, a resident recording,
// a noise sample and a staged release tail hold the same floats. Pure: any thread, no allocation.
namespace sonnarius {

inline constexpr float kPcm24Scale = 1.0f / 8388608.0f;  // 2^-23

// The sample at `p`.
inline float pcm24Sample(const std::uint8_t* p) { return static_cast<float>(loadLeS24(p)) * kPcm24Scale; }

// `samples` packed samples from `in` into `out`: one 4-byte load per sample (the top byte shifted
// out) instead of three byte loads; the last sample is decoded alone so no read passes the end.
inline void pcm24ToFloats(const std::uint8_t* in, std::uint64_t samples, float* out) {
    std::uint64_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 1 < samples; ++i) {
            std::uint32_t w;
            std::memcpy(&w, in + 3 * i, 4);
            out[i] = static_cast<float>(static_cast<std::int32_t>(w << 8) >> 8) * kPcm24Scale;
        }
    }
    for (; i < samples; ++i) out[i] = pcm24Sample(in + 3 * i);
}

}  // namespace sonnarius
