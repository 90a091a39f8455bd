#include "player/engine/living/stream_pressure.h"

#include <algorithm>

#include "common/realtime.h"

namespace sonnarius::engine::living {

polyphony::PolyIoCounters StreamPressureCounters::ioCounters() const noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    constexpr auto r = std::memory_order_relaxed;
    polyphony::PolyIoCounters c;
    // The chunk queue's depth is a running difference that may dip below zero between a pick
    // and its count.
    c.queueDepth =
        pages_.queueLength.load(r) + static_cast<std::uint64_t>(std::max<std::int64_t>(chunks_.qDepth.load(r), 0));
    c.misses = pages_.misses.load(r) + chunks_.misses.load(r);
    c.loads = pages_.pageReadCalls.load(r) + chunks_.loads.load(r);
    c.loadTimeUs = pages_.pageReadUs.load(r) + chunks_.loadUs.load(r);
    return c;
}

void feedStreamPressure(LivingOrganSet& set, const snstream::PageCache& cache) {
    if (set.poly == nullptr) return;
    set.ioSource = std::make_unique<StreamPressureCounters>(cache.counters, cache.chunkIo.counters);
    set.poly->setIoSource(set.ioSource.get());
}

}  // namespace sonnarius::engine::living
