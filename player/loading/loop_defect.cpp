/*
 * Judges one loop, the one with the largest end, by the number of frames its crossfade could use;
 * zero frames is the defect reported.
 */
#include "player/loading/loop_defect.h"

#include <algorithm>
#include <cmath>

namespace sonnarius::loading {

const char* loopErrorText(LoopError error) {
    switch (error) {
        case LoopError::NoLoops: return "main has no loops";
        case LoopError::NoReachableLoop: return "no reachable loop endpoint";
        case LoopError::CannotCrossfade: return "cannot crossfade at loop markers";
        case LoopError::None: break;
    }
    return "";
}

LoopError firstLoopDefect(const SampleData& main) {
    if (main.loops.empty()) return LoopError::NoLoops;
    const auto* chosen = &main.loops.front();
    for (const auto& loop : main.loops)
        if (loop.end > chosen->end) chosen = &loop;
    // The 45 ms crossfade, at least one frame (halves away from zero, as the reader rounds it).
    const std::uint64_t x = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::llround(0.045 * main.rate)), 1);
    // Tested before the lengths, since the unsigned end - start below would wrap to a huge value.
    if (chosen->end < chosen->start) return LoopError::CannotCrossfade;
    // At 48000 Hz x is 2160; a loop from 1000 to 5000 gives min(2160, 1000, 4001, 5001) = 1000,
    // while a start of 0 gives 0.
    const std::uint64_t length =
        std::min({x, std::uint64_t{chosen->start}, std::uint64_t{chosen->end} - chosen->start + 1,
                  std::uint64_t{chosen->end} + 1});
    return length == 0 ? LoopError::CannotCrossfade : LoopError::None;
}

}  // namespace sonnarius::loading
