#pragma once
#include <atomic>
#include <cstdint>

namespace sonnarius::registration {

// Lets one thread publish a group of atomics that other threads copy out as one consistent picture,
// without a lock: the writer makes the counter odd while it writes, and a reader that saw it odd or
// changed copies again. The writer never waits (the engine thread's publications).
class PublishSequence {
public:
    // The one writer, around every publication.
    void begin() noexcept { sequence_.fetch_add(1, std::memory_order_acq_rel); }
    void end() noexcept { sequence_.fetch_add(1, std::memory_order_release); }
    // Any thread: changes with every publication.
    std::uint32_t current() const noexcept { return sequence_.load(std::memory_order_acquire); }
    // Readers: runs `copy` (relaxed loads of the published atomics) until it copied one whole
    // publication; returns the sequence it copied.
    template <typename Copy>
    std::uint32_t read(Copy&& copy) const {
        for (;;) {
            const std::uint32_t sequence = sequence_.load(std::memory_order_acquire);
            if ((sequence & 1u) != 0) continue;
            copy();
            // A read-don't-modify-write with release order keeps the copy's loads before this
            // second look (a fence would do as well, but ThreadSanitizer cannot follow fences).
            if (sequence_.fetch_add(0, std::memory_order_acq_rel) == sequence) return sequence;
        }
    }

private:
    mutable std::atomic<std::uint32_t> sequence_{0};
};

}  // namespace sonnarius::registration
