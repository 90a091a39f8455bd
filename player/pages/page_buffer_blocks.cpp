/*
 * Hands out page buffers by advancing a pointer through a block of 64, mapping the next block only
 * when none are left.
 */
#include "player/pages/page_buffer_blocks.h"

#include "platform/page_memory.h"

namespace sonnarius::snstream {

void* PageBufferBlocks::take() {
    if (left_ == 0) {
        next_ = static_cast<std::uint8_t*>(platform::allocateLargeBackedMemory(bytes_ * kBuffersPerBlock));
        if (next_ == nullptr) return nullptr;
        left_ = kBuffersPerBlock;
    }
    void* buffer = next_;
    next_ += bytes_;
    --left_;
    return buffer;
}

void* PageBufferBlocks::takeShort(std::size_t used) { return platform::allocatePartlyBackedMemory(bytes_, used); }

void PageBufferBlocks::finish() {
    // Buffers are taken from the front, so after 10 takes this frees the last 54.
    if (left_ != 0) platform::freeBackedMemory(next_, bytes_ * left_);
    next_ = nullptr;
    left_ = 0;
}

}  // namespace sonnarius::snstream
