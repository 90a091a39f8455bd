#include "player/pages/page_pool.h"

#include <new>

#include "common/mutex.h"
#include "platform/page_memory.h"

namespace sonnarius::snstream {

PagePool::~PagePool() {
    for (void* b : free_) platform::freeBackedMemory(b, bytes_);
}

void* PagePool::acquire() {
    bool zeroed = false;
    return acquire(zeroed);
}

void* PagePool::acquire(bool& zeroed) {
    zeroed = false;
    if (recycle_) {
        LockGuard lock(mutex_);
        if (!free_.empty()) {
            void* b = free_.back();
            free_.pop_back();
            reused_.fetch_add(1, std::memory_order_relaxed);
            return b;
        }
    }
    allocated_.fetch_add(1, std::memory_order_relaxed);
    // Backed at once: the loader writes the whole buffer next, and first writes to fresh memory
    // cost a fault per 4 KiB page.
    void* buffer = platform::allocateBackedMemory(bytes_);
    if (buffer == nullptr) throw std::bad_alloc();
    zeroed = true;  // fresh anonymous memory
    return buffer;
}

void PagePool::release(void* buffer) {
    if (!buffer) return;
    if (recycle_) {
        LockGuard lock(mutex_);
        if (free_.size() < kMaxFreePageBuffers) {
            if (free_.capacity() == 0) free_.reserve(kMaxFreePageBuffers);
            free_.push_back(buffer);
            recycled_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    freed_.fetch_add(1, std::memory_order_relaxed);
    platform::freeBackedMemory(buffer, bytes_);
}

std::size_t PagePool::freeCount() {
    LockGuard lock(mutex_);
    return free_.size();
}

}  // namespace sonnarius::snstream
