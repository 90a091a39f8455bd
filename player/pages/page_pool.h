#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/mutex.h"

// Page buffers are recycled so that loading a page rarely allocates and render threads never do.
namespace sonnarius::snstream {

constexpr std::uint64_t kPageFrames = 16384;
constexpr std::size_t kFloatPageBytes = 0x20000;  // 2 x 16384 floats
constexpr std::size_t kPcm24PageBytes = 0x18000;  // 2 x 16384 x 3 bytes
constexpr std::size_t kMaxFreePageBuffers = 1024;

// A free list of buffers of one size, at most 1024 kept; buffers are recycled while `recycle`
// (the pagepool= setting) is on.
class PagePool {
public:
    PagePool(std::size_t bufferBytes, const bool& recycle) : bytes_(bufferBytes), recycle_(recycle) {}
    ~PagePool();
    PagePool(const PagePool&) = delete;
    PagePool& operator=(const PagePool&) = delete;

    std::size_t bufferBytes() const { return bytes_; }
    // A buffer of the pool's size; contents undefined.
    void* acquire();
    // The same, and whether the buffer is fresh memory (all zero bytes): a writer may then leave
    // what must be zero untouched, and memory never written costs no first-write fault.
    void* acquire(bool& zeroed);
    // A buffer for a page whose first `wanted` bytes will be written. A short page gave the
    // system pages past its end back; writing there again faults every 4 KiB page in, which
    // costs far more than the copy. So a short page takes the trimmed buffer that fits it best
    // and a whole page a buffer still backed throughout, when the free list has one.
    void* acquireFor(std::size_t wanted);
    // Back to the free list (pagepool=1 and room left) or freed; null is ignored. `backed`: the
    // leading bytes of the buffer still backed by memory (the whole buffer unless a short page
    // gave its tail back).
    void release(void* buffer);
    void release(void* buffer, std::size_t backed);

    std::size_t freeCount();
    std::uint64_t reused() const { return reused_.load(std::memory_order_relaxed); }
    std::uint64_t allocated() const { return allocated_.load(std::memory_order_relaxed); }

private:
    std::size_t bytes_;
    const bool& recycle_;
    Mutex mutex_;
    struct FreeBuffer {
        void* buffer;
        std::size_t backed;
    };
    void* take(std::size_t index);
    std::vector<FreeBuffer> free_;
    std::atomic<std::uint64_t> reused_{0}, allocated_{0}, recycled_{0}, freed_{0};
};

// The installed PageCache's pools.
PagePool& floatPagePool();
PagePool& pcm24PagePool();

}  // namespace sonnarius::snstream
