/*
 * Hands chunk requests from pushing threads to popping threads without a lock. Each side claims a
 * position by compare-exchange on its own counter, then touches the cell, then stores the cell's
 * sequence with release order. The acquire load in sequenceOf pairs with that store, so the fields
 * are complete before the other side uses the cell.
 */
#include "player/pages/chunk_ring.h"

namespace sonnarius::snstream {

ChunkRing::ChunkRing(std::uint64_t cells) : mask_(cells - 1), cells_(cells) {}

bool ChunkRing::push(const ChunkRequest& request) {
    std::uint64_t position = enqueue_.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint64_t index = position & mask_;
        Cell& cell = cells_[index];
        const std::uint64_t sequence = sequenceOf(index);
        if (sequence == position) {
            if (enqueue_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                atomically(cell.region).store(request.region, std::memory_order_relaxed);
                atomically(cell.chunk).store(request.chunk, std::memory_order_relaxed);
                // Must follow the field stores: a pop that sees position + 1 reads them at once.
                setSequence(index, position + 1);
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
        const std::uint64_t index = position & mask_;
        Cell& cell = cells_[index];
        const std::uint64_t sequence = sequenceOf(index);
        if (sequence == position + 1) {
            if (dequeue_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                request.region = atomically(cell.region).load(std::memory_order_relaxed);
                request.chunk = atomically(cell.chunk).load(std::memory_order_relaxed);
                // Frees the cell for the push one lap on: with 8 cells, popping position 3 stores
                // 11, which maps to cell 3 again.
                setSequence(index, position + mask_ + 1);
                return true;
            }
        } else if (sequence < position + 1) {
            // Also the answer while a push has claimed this cell but not yet published it.
            return false;
        } else {
            position = dequeue_.load(std::memory_order_relaxed);
        }
    }
}

}  // namespace sonnarius::snstream
