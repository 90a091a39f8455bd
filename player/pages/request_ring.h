#pragma once
#include <atomic>
#include <cstdint>

#include "player/pages/ring_cells.h"

// The lock-free ring through which render threads and loaders ask for pages: many producers,
// one consumer (the stream manager). A full ring drops the request; the page stays Requested
// and the manager's periodic resynchronisation finds it.
namespace sonnarius::snstream {

class Source;

constexpr std::uint64_t kRequestRingCells = 65536;

class SourceRequestRing {
public:
    SourceRequestRing();
    SourceRequestRing(const SourceRequestRing&) = delete;
    SourceRequestRing& operator=(const SourceRequestRing&) = delete;

    // False when the ring was full (the drop is counted).
    bool push(Source* source, std::uint64_t page);
    // Consumer side: one request, false when empty.
    bool pop(Source*& source, std::uint64_t& page);

    std::uint64_t pushes() const { return pushes_.load(std::memory_order_relaxed); }
    std::uint64_t drops() const { return drops_.load(std::memory_order_relaxed); }

private:
    // The sequence is kept less the cell's index, so that a cell of zeros is free for its first lap.
    struct Cell {
        std::uint64_t sequence;
        Source* source;
        std::uint64_t page;
    };
    RingCells<Cell> cells_{kRequestRingCells};
    alignas(64) std::atomic<std::uint64_t> enqueue_{0};
    alignas(64) std::atomic<std::uint64_t> dequeue_{0};
    std::atomic<std::uint64_t> pushes_{0}, drops_{0};
};

// The installed PageCache's ring.
SourceRequestRing& sourceRequestRing();

}  // namespace sonnarius::snstream
