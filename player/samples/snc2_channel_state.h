#pragma once
#include <cstdint>

namespace sonnarius::samples {

// One channel's snc2 decoder state: the last sample and the last difference. The decoder
// (snc2_decoder.h) and its inner kernels (snc2_steps.h) carry it; whoever decodes owns it.
struct Snc2ChannelState {
    std::int32_t sample = 0;
    std::int32_t difference = 0;
};

}  // namespace sonnarius::samples
