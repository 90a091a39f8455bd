#pragma once
#include <cstdint>

// The most render workers an engine may have: the bound the command line and a series plan check
// a count against, the render coordinator's pool, and every table kept per worker below the render
// layer (the polyphony manager's band summaries) are sized from it.
namespace sonnarius::engine::voice {

inline constexpr std::uint32_t kMaxRenderWorkers = 64;

}  // namespace sonnarius::engine::voice
