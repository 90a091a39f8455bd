#pragma once
#include <cstdint>

namespace sonnarius::audio {

// What an output plays: one block of `frames` frames per call into one float array per output
// channel (`outs[c][0 … frames − 1]`), nominally within −1 … +1. Runs on the output's real-time
// thread, so it allocates nothing and takes no lock. It may throw: the output catches at the
// block boundary, plays silence for the block and counts it as failed.
// What a driver output tells of the block it asks for (its time info): the flags of what it
// filled in, the sample position of the block and the system time in ns. All 0 from an output
// that tells nothing (the system outputs).
struct BlockTime {
    std::uint32_t flags = 0;
    std::uint64_t samplePosition = 0;
    std::uint64_t systemNs = 0;
};

class BlockSource {
public:
    virtual ~BlockSource() = default;
    virtual void render(std::uint64_t frames, float* const* outs) = 0;
    // The same with the driver's time info; a source that has no use for it renders as above.
    virtual void renderAt(std::uint64_t frames, float* const* outs, const BlockTime& /*time*/) {
        render(frames, outs);
    }
};

}  // namespace sonnarius::audio
