#pragma once
#include <cstdint>

// The render sub-block: the most frames that one render pass, one voice's block and one kernel call
// take at once. The engine cuts every audio block into sub-blocks of at most this many frames, and
// the scratch of those steps (the render workers' buses, player outputs and peak rows, the voices'
// staging and block buffers, the kernels' batches and the block peak's decay rows) is sized from
// it, so that raising it resizes them all.
namespace sonnarius::engine::kernels {

inline constexpr std::uint64_t kMaxSubBlockFrames = 256;

}  // namespace sonnarius::engine::kernels
