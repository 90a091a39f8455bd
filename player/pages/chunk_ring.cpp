#include "player/pages/chunk_ring.h"

namespace sonnarius::snstream {

ChunkRing::ChunkRing(std::uint64_t cells) : mask_(cells - 1), cells_(std::make_unique<Cell[]>(cells)) {
    for (std::uint64_t i = 0; i < cells; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
}

bool ChunkRing::push(const ChunkRequest& request) {
    std::uint64_t position = enqueue_.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = cells_[position & mask_];
        const std::uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
        if (sequence == position) {
            if (enqueue_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                cell.region.store(request.region, std::memory_order_relaxed);
                cell.chunk.store(request.chunk, std::memory_order_relaxed);
                cell.sequence.store(position + 1, std::memory_order_release);
                return true;
            }
        } else if (sequence < position) {
            return false;  // the cell still holds a request a whole lap back
        } else {
            position = enqueue_.load(std::memory_order_relaxed);
        }
    }
}

bool ChunkRing::pop(ChunkRequest& request) {
    std::uint64_t position = dequeue_.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = cells_[position & mask_];
        const std::uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
        if (sequence == position + 1) {
            if (dequeue_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                request.region = cell.region.load(std::memory_order_relaxed);
                request.chunk = cell.chunk.load(std::memory_order_relaxed);
                cell.sequence.store(position + mask_ + 1, std::memory_order_release);
                return true;
            }
        } else if (sequence < position + 1) {
            return false;
        } else {
            position = dequeue_.load(std::memory_order_relaxed);
        }
    }
}

}  // namespace sonnarius::snstream
