#pragma once
#include <string>
#include <string_view>

#include "launcher/procedure/records.h"

// What a failed test says about why: the reason of the run that failed, in the words the result
// page, the report and the JSON show. Pure: any thread.
namespace sonnarius::procedure {

// The executor's own texts ("engine did not answer within 240 s", "engine stopped during the run
// (exit code 137)", a lost engine's reason) as they are; the host's judging reasons with the voices the run reached:
// "audio dropouts at 1520 voices (output_dropouts=3)", "stream misses at 830 voices (...)",
// "overload at 2210 voices (DSP peak 1204 permille)", "failed at 900 voices (stolen=12)"; "failed at
// N voices" when the host gave no reason.
std::string failedRunReason(const StageResult& run);

// The run failed with voices stolen or notes refused while the player's voice pool of `poolSlots`
// was full (its slots in use reached it, give or take a fiftieth): the pool, not the processor,
// ended it. Stealing with slots to spare is the player's answer to a busy processor.
bool filledVoicePool(const StageResult& run, std::uint32_t poolSlots);

// How such a reason begins when the run failed on audio dropouts.
inline constexpr std::string_view kAudioDropoutsReason = "audio dropouts";

}  // namespace sonnarius::procedure
