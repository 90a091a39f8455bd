#pragma once
#include <cstddef>
#include <cstdint>

// Float blocks into the sample forms of the devices. NaN becomes 0 on every path.
namespace sonnarius::audio {

// What a channel's conversion measured before any muting.
struct ClipStats {
    std::uint64_t clipped = 0;  // |x| > 1
    float peak = 0.0f;
};

// One driver channel: `frames` values into `destination` in the driver sample type (16, 17, 18
// or 19), each limited to −1 … +1. 16 and 24 bits round a single-precision product, 32 bits a
// double one. `muted` writes zeros after measuring.
void convertDriverChannel(const float* source, std::size_t frames, std::int32_t type, bool muted, void* destination,
                          ClipStats& stats) noexcept;

// The interleaved stereo device formats, by index: 0 float32 (unchanged), 1 int32_24
// (32-bit container), 2 int24 (three bytes), 3 int16; integer forms round a double product of the
// limited value. `source` and the result hold 2 × frames samples; `muted` writes zero bytes.
inline constexpr int kFormatFloat32 = 0;
inline constexpr int kFormatInt32_24 = 1;
inline constexpr int kFormatInt24 = 2;
inline constexpr int kFormatInt16 = 3;
const char* outputFormatName(int formatIndex);
std::size_t outputFormatBytes(int formatIndex);  // per sample
void convertOutputSamples(const float* source, std::size_t frames, bool muted, int formatIndex,
                          void* destination) noexcept;

// Clip count and peak over `count` samples.
ClipStats measureSamples(const float* samples, std::size_t count) noexcept;

}  // namespace sonnarius::audio
