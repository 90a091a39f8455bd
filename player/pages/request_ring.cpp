/*
 * Carries page requests from many pushing threads to one popping thread through a fixed ring, in
 * which a cell's sequence number says whether it is free, filled or still in use. A push claims a
 * position, fills the cell and then publishes it; a pop takes the oldest published cell and frees
 * it for the next lap.
 */
#include "player/pages/request_ring.h"

namespace sonnarius::snstream {

SourceRequestRing::SourceRequestRing() = default;

bool SourceRequestRing::push(Source* source, std::uint64_t page) {
    std::uint64_t e = enqueue_.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint64_t index = e % kRequestRingCells;
        Cell& cell = cells_[index];
        const std::uint64_t seq = atomically(cell.sequence).load(std::memory_order_acquire) + index;
        // Zero: the cell is free for position e. Negative: it still belongs to the previous lap,
        // so the ring is full. Positive: another producer already took e.
        const auto diff = static_cast<std::int64_t>(seq - e);
        if (diff == 0) {
            if (enqueue_.compare_exchange_weak(e, e + 1, std::memory_order_relaxed)) {
                atomically(cell.source).store(source, std::memory_order_relaxed);
                atomically(cell.page).store(page, std::memory_order_relaxed);
                atomically(cell.sequence).store(e + 1 - index, std::memory_order_release);  // publishes the cell
                pushes_.fetch_add(1, std::memory_order_relaxed);
                return true;
            }
        } else if (diff < 0) {
            drops_.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            e = enqueue_.load(std::memory_order_relaxed);
        }
    }
}

bool SourceRequestRing::pop(Source*& source, std::uint64_t& page) {
    const std::uint64_t d = dequeue_.load(std::memory_order_relaxed);
    const std::uint64_t index = d % kRequestRingCells;
    Cell& cell = cells_[index];
    if (atomically(cell.sequence).load(std::memory_order_acquire) + index != d + 1) return false;
    source = atomically(cell.source).load(std::memory_order_relaxed);
    page = atomically(cell.page).load(std::memory_order_relaxed);
    // Popping position 5 stores 65536 in cell 5; push adds the index back and finds 65541, the
    // next position to use that cell.
    atomically(cell.sequence).store(d + kRequestRingCells - index, std::memory_order_release);
    dequeue_.store(d + 1, std::memory_order_release);
    return true;
}

}  // namespace sonnarius::snstream
