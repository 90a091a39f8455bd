#pragma once
#include <cstdint>

#include "common/reference_run.h"

// The rate of every recording of the launcher's data pack, and so of the test organ built from it:
// the pack generator writes its waveforms at it, the entry synthesis shapes them at it, and every
// load-test host plays the test organ at it (the player refuses a reference run at another rate).
namespace sonnarius::pack {

inline constexpr std::int32_t kPackRateHz = kReferenceRateHz;

}  // namespace sonnarius::pack
