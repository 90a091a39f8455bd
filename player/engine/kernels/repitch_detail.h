#pragma once
// Internal to the repitch kernels: the position split both forms share, so that the wide and the
// narrow forms take the same phase and blend for every frame, and the gathered entry points of
// the wide form.
#include <cmath>
#include <cstdint>

#include "player/engine/kernels/repitch_kernels.h"

namespace sonnarius::engine::kernels::repitch_detail {

// Absolute position basePosition + offset, relative to the buffer's first frame.
inline double relativeBase(std::uint64_t firstFrame, std::uint64_t basePosition) {
    return static_cast<double>(static_cast<std::int64_t>(basePosition - firstFrame));
}

inline void splitPosition(double relative, std::int64_t& frame, double& fraction) {
    const double whole = std::floor(relative);
    frame = static_cast<std::int64_t>(whole);
    fraction = relative - whole;
}

// Phase row and blend of a fraction; a fraction whose ×256 truncates to 256 stays at row 255.
inline void phaseOf(double fraction, std::int32_t& phase, float& blend) {
    const double x = fraction * kSincPhases;
    std::int32_t p = static_cast<std::int32_t>(x);
    if (p > kSincPhases - 1) p = kSincPhases - 1;
    if (p < 0) p = 0;
    phase = p;
    blend = static_cast<float>(x - p);
}

// A 32-bit conversion is exact for relative positions in [0, 2^31 − 1).
inline constexpr double kNarrowPositionLimit = 2.147483e9;

void gatheredAvx2(const SincTable* table, const SincTable* const* frameTables, const float* buffer,
                  const std::int32_t* windowStarts, const double* fractions, int count, float* outLeft,
                  float* outRight);
void gatheredSse(const SincTable* table, const SincTable* const* frameTables, const float* buffer,
                 const std::int32_t* windowStarts, const double* fractions, int count, float* outLeft, float* outRight);

}  // namespace sonnarius::engine::kernels::repitch_detail
