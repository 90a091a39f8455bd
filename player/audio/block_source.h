#pragma once
#include <cstdint>

namespace sonnarius::audio {

// What an output plays: one block of `frames` frames per call into one float array per output
// channel (`outs[c][0 … frames − 1]`), nominally within −1 … +1. Runs on the output's real-time
// thread, so it allocates nothing and takes no lock. It may throw: the output catches at the
// block boundary, plays silence for the block and counts it as failed.
class BlockSource {
public:
    virtual ~BlockSource() = default;
    virtual void render(std::uint64_t frames, float* const* outs) = 0;
};

}  // namespace sonnarius::audio
