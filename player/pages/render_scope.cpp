#include "player/pages/render_scope.h"

#include <cstring>

#include "player/pages/source.h"
#include "player/pages/stream_counters.h"

namespace sonnarius::snstream {
namespace {
thread_local RenderRecord* current = nullptr;
}

RenderRecord* currentRenderRecord() { return current; }

RenderStatsScope::RenderStatsScope() : previous_(current) {
    std::memset(&record_, 0, sizeof(record_));
    current = &record_;
}

RenderStatsScope::~RenderStatsScope() {
    for (unsigned i = 0; i < record_.usedCount; ++i) record_.registered[record_.usedSlots[i]]->leaveReader();
    StreamCounters& c = streamCounters();
    auto add = [](std::atomic<std::uint64_t>& a, std::uint64_t v) {
        if (v) a.fetch_add(v, std::memory_order_relaxed);
    };
    add(c.cacheHits, record_.cacheHits);
    add(c.samplesServed, record_.samplesServed);
    add(c.memoHits, record_.memoHits);
    add(c.unregisteredReads, record_.unregisteredReads);
    current = previous_;
}

}  // namespace sonnarius::snstream
