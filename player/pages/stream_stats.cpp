/*
 * Turns streaming counters into a text line and flat arrays of numbers, and sorts millisecond
 * times into four buckets. Counters are only read here, one at a time with relaxed atomic loads,
 * so values in one result may come from slightly different moments while other threads count.
 */
#include "player/pages/stream_stats.h"

#include "player/pages/page_cache.h"
#include "player/pages/stream_options.h"

namespace sonnarius::snstream {

// Each bound belongs to the bucket above it: 99 gives 0, 100 gives 1 and 2000 gives 3.
int latencyBucket(std::uint64_t ms) {
    if (ms < 100) return 0;
    if (ms < 500) return 1;
    if (ms < 2000) return 2;
    return 3;
}

std::string formatStreamStats(const ChunkIoService& service, bool chunkStreaming) {
    if (!chunkStreaming) return {};
    const ChunkIoCounters& c = service.counters;
    auto v = [](const std::atomic<std::uint64_t>& counter) {
        return std::to_string(counter.load(std::memory_order_relaxed));
    };
    // Read once, so the zero test and the division below see the same value even if the counter
    // changes meanwhile.
    const std::uint64_t loads = c.loads.load(std::memory_order_relaxed);
    const std::uint64_t pinned = service.pinnedBytes();
    // The committed figure includes the pinned bytes, so the two printed sizes must not be added
    // together.
    const std::uint64_t committed = c.committedBytes.load(std::memory_order_relaxed) + pinned;
    std::string text = " stream: blobs " + v(c.blobs);
    text += " pinned MiB " + std::to_string(pinned >> 20);
    text += " committed MiB " + std::to_string(committed >> 20);
    text += " loads " + std::to_string(loads);
    text += " load MiB " + std::to_string(c.loadBytes.load(std::memory_order_relaxed) >> 20);
    // Integer division drops the fraction: 1000 us over 3 loads prints 333.
    text += " load avg us " + std::to_string(loads == 0 ? 0 : c.loadUs.load(std::memory_order_relaxed) / loads);
    text += " load max us " + v(c.maxUs) + " evictions " + v(c.evict) + " over-budget " + v(c.overBudget);
    text += " requests " + v(c.req) + " urgent " + v(c.urgent) + " dropped " + v(c.dropped);
    text += " MISSES " + v(c.misses) + " main " + v(c.missMain) + " release " + v(c.missRel);
    return text;
}

std::string formatStreamStats() {
    PageCache& cache = pageCache();
    return formatStreamStats(cache.chunkIo, cache.chunkStreaming.load(std::memory_order_relaxed) != 0);
}

// Grouped by counter: misses fill 0 to 2, requests 3 to 5, loads 6 to 8. The array parameter is
// really a pointer, so the caller must provide room for 12 values.
void snapshotStreamCounters(const StreamCounters& c, std::uint64_t out[kStreamSnapshotValues]) {
    for (int i = 0; i < 3; ++i) {
        out[i] = c.missesByRelease[i].load(std::memory_order_relaxed);
        out[3 + i] = c.requestsByRelease[i].load(std::memory_order_relaxed);
        out[6 + i] = c.loadsByRelease[i].load(std::memory_order_relaxed);
    }
    out[9] = c.reloadMisses.load(std::memory_order_relaxed);
    out[10] = c.misses.load(std::memory_order_relaxed);
    out[11] = c.lookAheadLate.load(std::memory_order_relaxed);
}

// Grouped by release index instead, four values each: index 2 fills 8 to 11.
void snapshotStreamClassCounters(const StreamCounters& c, std::uint64_t out[kStreamSnapshotValues]) {
    for (int i = 0; i < 3; ++i) {
        out[4 * i] = c.missesByRelease[i].load(std::memory_order_relaxed);
        out[4 * i + 1] = c.memoHitsByRelease[i].load(std::memory_order_relaxed);
        out[4 * i + 2] = c.requestsByRelease[i].load(std::memory_order_relaxed);
        out[4 * i + 3] = c.loadsByRelease[i].load(std::memory_order_relaxed);
    }
}

}  // namespace sonnarius::snstream
