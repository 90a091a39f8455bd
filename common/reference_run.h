#pragma once
#include <cstdint>

// What the load test and the player's reference run (SONNARIUS_REFERENCE_ROOT) agree on: the test
// organ's rate, at which every recording of the launcher's data pack is made and at which a
// reference run must play, and the block size a reference run plays in unless a series plan sets
// its own.
namespace sonnarius {

inline constexpr std::int32_t kReferenceRateHz = 48000;
inline constexpr std::int32_t kReferenceBlockFrames = 256;

}  // namespace sonnarius
