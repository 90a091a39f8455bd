#include "player/pages/request_ring.h"

namespace sonnarius::snstream {

SourceRequestRing::SourceRequestRing() : cells_(new Cell[kRequestRingCells]) {
    for (std::uint64_t i = 0; i < kRequestRingCells; ++i) {
        cells_[i].sequence.store(i, std::memory_order_relaxed);
        cells_[i].source.store(nullptr, std::memory_order_relaxed);
        cells_[i].page.store(0, std::memory_order_relaxed);
    }
}

bool SourceRequestRing::push(Source* source, std::uint64_t page) {
    std::uint64_t e = enqueue_.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = cells_[e % kRequestRingCells];
        const std::uint64_t seq = cell.sequence.load(std::memory_order_acquire);
        const auto diff = static_cast<std::int64_t>(seq - e);
        if (diff == 0) {
            if (enqueue_.compare_exchange_weak(e, e + 1, std::memory_order_relaxed)) {
                cell.source.store(source, std::memory_order_relaxed);
                cell.page.store(page, std::memory_order_relaxed);
                cell.sequence.store(e + 1, std::memory_order_release);  // publishes the cell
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
    Cell& cell = cells_[d % kRequestRingCells];
    if (cell.sequence.load(std::memory_order_acquire) != d + 1) return false;
    source = cell.source.load(std::memory_order_relaxed);
    page = cell.page.load(std::memory_order_relaxed);
    cell.sequence.store(d + kRequestRingCells, std::memory_order_release);
    dequeue_.store(d + 1, std::memory_order_release);
    return true;
}

}  // namespace sonnarius::snstream
