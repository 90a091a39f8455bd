/*
 * Passes text lines from one producer to one consumer through a ring of fixed slots. post copies a
 * line and then raises written_; drain reads up to written_ and raises read_ as it finishes a
 * slot. The release stores pair with the other side's acquire loads, so a slot's bytes are visible
 * before its count is. DeferredLogWriter runs drain on a thread of its own.
 */
#include "player/logic/deferred_log.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "common/mutex.h"

namespace sonnarius::logic {

namespace {
// The mask can pick slots only for a power of two: 256 stays 256, 300 becomes 512.
std::size_t roundUpToPowerOfTwo(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}
}  // namespace

DeferredLog::DeferredLog(std::size_t slots)
    : slots_(roundUpToPowerOfTwo(std::max<std::size_t>(slots, 2))), mask_(slots_.size() - 1) {}

bool DeferredLog::post(std::string_view first, std::string_view second) {
    const std::uint64_t w = written_.load(std::memory_order_relaxed);
    if (w - read_.load(std::memory_order_acquire) >= slots_.size()) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    Slot& slot = slots_[w & mask_];
    const std::size_t a = std::min(first.size(), kLineBytes);
    const std::size_t b = std::min(second.size(), kLineBytes - a);
    std::memcpy(slot.text.data(), first.data(), a);
    if (b > 0) std::memcpy(slot.text.data() + a, second.data(), b);
    slot.length = a + b;
    written_.store(w + 1, std::memory_order_release);
    return true;
}

std::size_t DeferredLog::drain(const std::function<void(std::string_view)>& sink) {
    std::size_t n = 0;
    std::uint64_t r = read_.load(std::memory_order_relaxed);
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    for (; r != w; ++r, ++n) {
        const Slot& slot = slots_[r & mask_];
        sink(std::string_view(slot.text.data(), slot.length));
        // The slot is given back only after the sink returns, because post may overwrite it at
        // once.
        read_.store(r + 1, std::memory_order_release);
    }
    if (const std::uint64_t dropped = dropped_.load(std::memory_order_relaxed); dropped != droppedSaid_) {
        const std::uint64_t lost = dropped - droppedSaid_;
        droppedSaid_ = dropped;
        sink(std::to_string(lost) + (lost == 1 ? " line was" : " lines were") + " lost here: the log's queue of " +
             std::to_string(slots_.size()) + " lines was full");
    }
    return n;
}

DeferredLogWriter::DeferredLogWriter(DeferredLog& log, std::function<void(std::string_view)> sink, unsigned periodMs)
    : log_(log), sink_(std::move(sink)), periodMs_(periodMs) {
    thread_ = std::thread([this] {
        UniqueLock lock(mutex_);
        while (!stop_) {
            // The lock is held from the stop_ check into the wait, so the destructor's wake-up
            // cannot fall between them.
            wake_.wait_for(lock, std::chrono::milliseconds(periodMs_));
            lock.unlock();
            log_.drain(sink_);
            lock.lock();
        }
    });
}

DeferredLogWriter::~DeferredLogWriter() {
    {
        LockGuard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    // After the join the worker no longer drains, so this thread can take over as the one consumer
    // and pass on what is left.
    log_.drain(sink_);
}

}  // namespace sonnarius::logic
