/*
 * Passes a text from one writer to many readers through atomics, with a counter that is odd during
 * a replacement. The writer never waits; a reader repeats its copy until the counter is even and
 * unchanged around it.
 */
#include "player/registration/published_text.h"

#include <algorithm>
#include <thread>

namespace sonnarius::registration {

void PublishedText::reserve(std::size_t capacity) {
    chars_ = std::make_unique<std::atomic<char>[]>(capacity);
    capacity_ = capacity;
    size_.store(0, std::memory_order_relaxed);
}

void PublishedText::publish(std::string_view text) noexcept {
    // A sequence lock without fences, as the bank's: an acquiring odd count, releasing stores.
    const std::size_t size = std::min(text.size(), capacity_);
    sequence_.fetch_add(1, std::memory_order_acq_rel);
    // A reader that acquires one of these characters also sees the odd count, so its final
    // comparison fails.
    for (std::size_t i = 0; i < size; ++i) chars_[i].store(text[i], std::memory_order_release);
    size_.store(size, std::memory_order_release);
    sequence_.fetch_add(1, std::memory_order_release);
}

std::string PublishedText::read() const {
    std::string out;
    for (;;) {
        const std::uint32_t before = sequence_.load(std::memory_order_acquire);
        if ((before & 1u) != 0) {
            std::this_thread::yield();
            continue;
        }
        const std::size_t size = size_.load(std::memory_order_acquire);
        out.resize(size);
        for (std::size_t i = 0; i < size; ++i) out[i] = chars_[i].load(std::memory_order_acquire);
        // The acquiring loads above keep this look after the copy.
        if (sequence_.load(std::memory_order_relaxed) == before) return out;
    }
}

}  // namespace sonnarius::registration
