#pragma once
#include <atomic>
#include <cstdint>

#include "player/pages/ring_cells.h"

// A bounded lock-free ring of chunk requests: any thread pushes (render threads included), any
// chunk I/O worker pops. Positions are free-running counters; each cell's sequence says whether
// it is free for the push at its position or holds the request for the pop there.
namespace sonnarius::snstream {

class ChunkRegion;

struct ChunkRequest {
    ChunkRegion* region = nullptr;
    std::uint32_t chunk = 0;
};

class ChunkRing {
public:
    // cells: a power of two.
    explicit ChunkRing(std::uint64_t cells);
    ChunkRing(const ChunkRing&) = delete;
    ChunkRing& operator=(const ChunkRing&) = delete;

    // False when the ring is full. Real-time safe.
    bool push(const ChunkRequest& request);
    // False when the ring is empty.
    bool pop(ChunkRequest& request);
    std::uint64_t capacity() const { return mask_ + 1; }

private:
    // The sequence is kept less the cell's index, so that a cell of zeros is free for its first lap.
    struct Cell {
        std::uint64_t sequence;
        ChunkRegion* region;
        std::uint32_t chunk;
    };
    std::uint64_t sequenceOf(std::uint64_t index) { return atomically(cells_[index].sequence).load(std::memory_order_acquire) + index; }
    void setSequence(std::uint64_t index, std::uint64_t sequence) {
        atomically(cells_[index].sequence).store(sequence - index, std::memory_order_release);
    }
    std::uint64_t mask_;
    RingCells<Cell> cells_;
    alignas(64) std::atomic<std::uint64_t> enqueue_{0};
    alignas(64) std::atomic<std::uint64_t> dequeue_{0};
};

}  // namespace sonnarius::snstream
