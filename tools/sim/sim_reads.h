#pragma once
#include <cstdint>

#include "player/loading/sample_data.h"

// How a simulated voice reads a recording: frame by frame, or in runs the way the engine's block
// reads take them. Both forms must see the same samples; only the cost differs.
namespace sonnarius::sim {

// Left plus right of frame `f` (a mono frame counts twice); 0 past the end.
float readOne(const loading::SampleData& d, std::uint64_t f);

// The sum of readOne over `n` frames from `f`, which lie in one page: the first frame goes through
// the reader (which takes the page for the thread), the rest through the engine's contiguous
// frame range where it gives one, else frame by frame.
float readRun(const loading::SampleData& d, std::uint64_t f, std::uint64_t n);

// Frames to read at `pos` in one go: 1 in frame mode, else up to the block's (`left`), the page's
// and `end`'s limit.
std::uint64_t runLength(bool blockReads, std::uint64_t pos, std::uint64_t left, std::uint64_t end);

}  // namespace sonnarius::sim
