#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace sonnarius::registration {

// A short text that one thread replaces without allocating or locking (the engine thread's status
// message) and any other thread copies out. The characters live in storage sized at set-up and are
// guarded by a sequence counter: a reader that raced a replacement copies again. A text longer
// than the capacity is cut.
class PublishedText {
public:
    // Set-up, before the writer and the readers start.
    void reserve(std::size_t capacity);
    std::size_t capacity() const { return capacity_; }

    // The one writer's thread.
    void publish(std::string_view text) noexcept;
    // Any thread.
    std::string read() const;

private:
    std::unique_ptr<std::atomic<char>[]> chars_;
    std::size_t capacity_ = 0;
    std::atomic<std::size_t> size_{0};
    std::atomic<std::uint32_t> sequence_{0};
};

}  // namespace sonnarius::registration
