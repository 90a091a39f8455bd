#include "player/engine/kernels/clip_meter.h"

#include <algorithm>
#include <bit>

#include "common/realtime.h"

namespace sonnarius::engine::kernels {

void limitToFullScale(float* samples, std::size_t count, ClipMeter& meter) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    // Magnitudes compared as the bits of |x|, with masks rather than branches, so that the loop
    // vectorises: for numbers the bits' order is the magnitudes'; a NaN (bits above infinity's)
    // counts as 0.
    constexpr std::uint32_t kMagnitudeBits = 0x7fffffffu, kOneBits = 0x3f800000u, kInfinityBits = 0x7f800000u;
    std::uint64_t clipped = 0;
    std::uint32_t peakBits = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(samples[i]) & kMagnitudeBits;
        const std::uint32_t number = ((kInfinityBits - bits) >> 31) - 1u;  // all ones unless a NaN
        const std::uint32_t magnitude = bits & number;
        peakBits = std::max(peakBits, magnitude);
        clipped += (kOneBits - magnitude) >> 31;  // magnitude > 1
        const float value = std::bit_cast<float>(std::bit_cast<std::uint32_t>(samples[i]) & number);
        samples[i] = std::clamp(value, -1.0f, 1.0f);
    }
    meter.add(clipped, std::bit_cast<float>(peakBits));
}

}  // namespace sonnarius::engine::kernels
