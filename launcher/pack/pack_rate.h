#pragma once
#include <cstdint>

// The rate of every recording of the launcher's data pack, and so of the test organ built from it:
// the pack generator writes its waveforms at it, the entry synthesis shapes them at it, and every
// load-test host plays the test organ at it (an output at another rate is refused).
namespace sonnarius::pack {

inline constexpr std::int32_t kPackRateHz = 48000;

}  // namespace sonnarius::pack
