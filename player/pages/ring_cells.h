#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "platform/page_memory.h"

// The cells of a lock-free ring, in zero-filled pages of their own backed when they are allocated:
// one system call maps and fills the whole ring (its writers, render threads among them, take no
// page fault later), where filling hundreds of thousands of cells one by one at construction cost
// a page fault per 4 KiB and a loop over every cell, at every start of a program or of a test that
// makes the page cache, and the leak check scanned the megabytes of them at every end. A cell's
// state is therefore zero when free for its first lap: the rings keep each cell's sequence less its
// index. Each field is reached through std::atomic_ref.
namespace sonnarius::snstream {

template <typename Cell>
class RingCells {
    static_assert(std::is_trivially_copyable_v<Cell> && std::is_trivially_destructible_v<Cell>,
                  "a cell is plain data, reached through std::atomic_ref");

public:
    explicit RingCells(std::uint64_t count)
        : bytes_(static_cast<std::size_t>(count) * sizeof(Cell)),
          cells_(static_cast<Cell*>(platform::allocateBackedMemory(bytes_))) {
        if (cells_ == nullptr) throw std::bad_alloc();
    }
    ~RingCells() { platform::freeBackedMemory(cells_, bytes_); }
    RingCells(const RingCells&) = delete;
    RingCells& operator=(const RingCells&) = delete;

    Cell& operator[](std::uint64_t index) noexcept { return cells_[index]; }

private:
    std::size_t bytes_;
    Cell* cells_;
};

// A field of a cell, atomically. Real-time safe (the fields' types are always lock-free).
template <typename T>
std::atomic_ref<T> atomically(T& field) noexcept {
    static_assert(std::atomic_ref<T>::is_always_lock_free);
    return std::atomic_ref<T>(field);
}

}  // namespace sonnarius::snstream
