#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>

// The sample rates the engine plays at. The rate itself has one owner (the loaded organ's
// recordings, handed to the engine and kept by its pool); these bounds are what the filter
// designs hold a rate to and what the noise engine checks its target rate against.
namespace sonnarius::engine::kernels {

inline constexpr std::uint32_t kMinEngineRate = 8000;
inline constexpr std::uint32_t kMaxEngineRate = 384000;

// The rate a filter design computes at: the given one within the bounds; a rate that is no
// number, which no engine has, designs at the lowest.
inline double designRate(double sampleRate) noexcept {
    constexpr double lowest = kMinEngineRate, highest = kMaxEngineRate;
    return std::isfinite(sampleRate) ? std::clamp(sampleRate, lowest, highest) : lowest;
}

}  // namespace sonnarius::engine::kernels
