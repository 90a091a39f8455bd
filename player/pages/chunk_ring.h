#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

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
    struct Cell {
        std::atomic<std::uint64_t> sequence;
        std::atomic<ChunkRegion*> region{nullptr};
        std::atomic<std::uint32_t> chunk{0};
    };
    std::uint64_t mask_;
    std::unique_ptr<Cell[]> cells_;
    alignas(64) std::atomic<std::uint64_t> enqueue_{0};
    alignas(64) std::atomic<std::uint64_t> dequeue_{0};
};

}  // namespace sonnarius::snstream
