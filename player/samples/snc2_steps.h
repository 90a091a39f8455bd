#pragma once
#include <cstdint>

#include "player/samples/snc2_channel_state.h"

// Inner kernels of the snc2 decoder: `steps` runs of 8 residuals of `width` bits, packed in
// width bytes each from src on, rebuilt with the block's predictor order from state into out
// (24-bit values). They may read up to 32 bytes past the last step; callers keep that slack.
namespace sonnarius::samples::snc2 {

using StepsFn = void (*)(const std::uint8_t* src, unsigned steps, unsigned width, unsigned order,
                         Snc2ChannelState& state, std::int32_t* out);

void decodeStepsScalar(const std::uint8_t* src, unsigned steps, unsigned width, unsigned order, Snc2ChannelState& state,
                       std::int32_t* out);
void decodeStepsAvx2(const std::uint8_t* src, unsigned steps, unsigned width, unsigned order, Snc2ChannelState& state,
                     std::int32_t* out);

// Per width 1..24: the byte shuffle and the bit shifts that place 8 fields in 8 lanes.
struct UnpackTable {
    alignas(32) std::uint8_t shuffle[32];
    alignas(32) std::uint32_t shift[8];
    std::uint32_t highHalfOffset;  // byte where fields 4..7 are loaded from
};
const UnpackTable* buildSnc2UnpackTables();  // 25 entries, index = width; a constant table

bool cpuHasAvx2();

}  // namespace sonnarius::samples::snc2
