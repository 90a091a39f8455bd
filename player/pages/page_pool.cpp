#include "player/pages/page_pool.h"

#include <algorithm>
#include <functional>
#include <new>

#include "common/mutex.h"
#include "platform/page_memory.h"
#include "player/base/memory_ran_out.h"

namespace sonnarius::snstream {

PagePool::~PagePool() {
    // Buffers side by side (those carved from one block, and often those mapped one after another)
    // go back together: each unmapping makes every processor that ran this process drop its address
    // translations, which costs far more than the unmapping itself, so a thousand buffers one by one
    // held up the process's end.
    const auto at = [this](std::size_t i) { return static_cast<std::uint8_t*>(free_[i].buffer); };
    std::sort(free_.begin(), free_.end(), [](const FreeBuffer& a, const FreeBuffer& b) {
        return std::less<void*>()(a.buffer, b.buffer);
    });
    for (std::size_t i = 0; i < free_.size();) {
        std::size_t end = i + 1;
        while (end < free_.size() && at(end) == at(end - 1) + bytes_) ++end;
        platform::freeBackedMemory(at(i), (end - i) * bytes_);
        i = end;
    }
}

void* PagePool::take(std::size_t index) {
    void* b = free_[index].buffer;
    free_[index] = free_.back();
    free_.pop_back();
    reused_.fetch_add(1, std::memory_order_relaxed);
    return b;
}

void* PagePool::acquireFor(std::size_t wanted) {
    wanted = std::min(wanted, bytes_);
    if (recycle_) {
        LockGuard lock(mutex_);
        if (!free_.empty()) {
            // Best fit: the smallest buffer backed as far as the page reaches; failing that the
            // one backed furthest. A linear look at up to 1024 entries costs far less than one
            // page fault.
            std::size_t fit = free_.size(), furthest = 0;
            for (std::size_t i = 0; i < free_.size(); ++i) {
                const std::size_t b = free_[i].backed;
                if (b >= wanted && (fit == free_.size() || b < free_[fit].backed)) fit = i;
                if (b > free_[furthest].backed) furthest = i;
                if (b == wanted) break;
            }
            return take(fit < free_.size() ? fit : furthest);
        }
    }
    bool zeroed = false;
    return acquire(zeroed);
}

void* PagePool::acquire() {
    bool zeroed = false;
    return acquire(zeroed);
}

void* PagePool::acquire(bool& zeroed) {
    zeroed = false;
    if (recycle_) {
        LockGuard lock(mutex_);
        if (!free_.empty()) return take(free_.size() - 1);
    }
    allocated_.fetch_add(1, std::memory_order_relaxed);
    // Backed at once: the loader writes the whole buffer next, and first writes to fresh memory
    // cost a fault per 4 KiB page.
    void* buffer = platform::allocateBackedMemory(bytes_);
    if (buffer == nullptr) throw base::MemoryRanOut("a sample page's buffer", bytes_);
    zeroed = true;  // fresh anonymous memory
    return buffer;
}

void PagePool::release(void* buffer) { release(buffer, bytes_); }

void PagePool::release(void* buffer, std::size_t backed) {
    if (!buffer) return;
    if (recycle_) {
        LockGuard lock(mutex_);
        if (free_.size() < kMaxFreePageBuffers) {
            if (free_.capacity() == 0) free_.reserve(kMaxFreePageBuffers);
            free_.push_back({buffer, std::min(backed, bytes_)});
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
