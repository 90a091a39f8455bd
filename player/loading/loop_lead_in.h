#pragma once
#include <cstdint>
#include <vector>

#include "player/loading/sample_data.h"

// How much of the material before a loop's start its crossfade may use. At the end of each pass
// the loop reader blends the frames before the loop end with the frames before the loop start,
// which for a good loop sound alike. A loop that starts close to the beginning of its recording
// has the pipe's onset right before it: blended in, it dips the level at every wrap (a flutter at
// the loop rate) and puts sidebands beside every harmonic. So for such a loop the crossfade keeps
// to the frames before the start that match the frames before the end, window by window.
namespace sonnarius::loading {

// Loops whose crossfade material begins within this much of the recording's start are measured;
// the others start well after any onset and keep the whole crossfade.
inline constexpr double kOnsetSeconds = 0.1;
// How far the two sides may differ, per 1 ms window: the energy of their difference against the
// energy of the loop end's side. Tighter than a level match: an onset changes the timbre before
// it changes the level, and the sidebands follow the difference.
inline constexpr double kLeadInMismatchDb = -30.0;

// Per loop of `main` (file order), the frames before its start the crossfade may use, at least 1;
// empty when no loop needs a limit. Reads the frames through readSampleFrames (loading thread);
// a recording that cannot be read keeps the whole crossfade.
std::vector<std::uint32_t> loopLeadIns(const SampleData& main);

}  // namespace sonnarius::loading
