#pragma once
#include <cstdint>

#include "player/loading/sample_data.h"

// Whether the loops of a looped main recording can be played at all. The loader refuses a layer
// that fails here, with a line naming its rank and pipe; the players keep the same check at
// render time for layers that reach them some other way.
namespace sonnarius::loading {

enum class LoopError : std::uint8_t { None = 0, NoLoops, NoReachableLoop, CannotCrossfade };

// "main has no loops", "no reachable loop endpoint", "cannot crossfade at loop markers"; "" for None.
const char* loopErrorText(LoopError error);

// The error a loop reader of `main` would meet on its first loop choice (the loop with the
// largest end, from frame 0), or None. Once that first loop plays, it stays reachable from its
// own start, so a layer that passes here never fails a later choice.
LoopError firstLoopDefect(const SampleData& main);

}  // namespace sonnarius::loading
