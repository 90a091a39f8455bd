#pragma once
#include <cstddef>
#include <cstdint>

// Page buffers for many pages read at once (a start from the startup cache), carved from large
// blocks backed by huge pages where the system allows (platform::allocateLargeBackedMemory): a few
// mappings instead of one per buffer, and filling them costs a fraction of what buffers of 4 KiB
// pages cost. Each buffer is whole system pages of fresh memory (zero bytes) and is freed on its
// own with platform::freeBackedMemory, so the page pools take one in as one of their own. Used by
// one thread.
namespace sonnarius::snstream {

class PageBufferBlocks {
public:
    // `bufferBytes`: a page pool's buffer size (a multiple of the system page).
    explicit PageBufferBlocks(std::size_t bufferBytes) : bytes_(bufferBytes) {}
    // The untaken rest of the current block goes back; buffers taken stay with their takers.
    ~PageBufferBlocks() { finish(); }
    PageBufferBlocks(const PageBufferBlocks&) = delete;
    PageBufferBlocks& operator=(const PageBufferBlocks&) = delete;

    std::size_t bufferBytes() const { return bytes_; }
    // A buffer of bufferBytes(), all zero; null when memory ran out.
    void* take();
    // A buffer of bufferBytes(), all zero, for a page whose first `used` bytes are written: a
    // mapping of its own of small pages, backed only as far as the system pages of those bytes, so
    // that a short page keeps no more memory than its audio and no huge page is split to give the
    // rest back. Freed alike; null when memory ran out.
    void* takeShort(std::size_t used);
    // Gives the untaken rest of the current block back to the system; the next take starts a block.
    void finish();

private:
    // 8 MiB of float pages, 6 MiB of PCM24 pages: whole huge pages either way.
    static constexpr std::size_t kBuffersPerBlock = 64;
    std::size_t bytes_;
    std::uint8_t* next_ = nullptr;
    std::size_t left_ = 0;  // buffers left in the current block
};

}  // namespace sonnarius::snstream
