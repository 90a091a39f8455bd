/*
 * Copies the shared read counters into plain numbers and measures elapsed time for them. Each
 * counter is loaded separately and relaxed, so a snapshot taken while other threads read may pair
 * values from slightly different moments.
 */
#include "player/samples/wax_read_stats.h"

namespace sonnarius::samples {

void snapshotWaxStats(WaxReadStatsSnapshot& out) {
    const WaxReadStats& s = waxReadStats();
    auto get = [](const std::atomic<std::uint64_t>& v) { return v.load(std::memory_order_relaxed); };
    out.rangeReads = get(s.rangeReads);
    out.blocksAuthenticated = get(s.blocksAuthenticated);
    out.fileOpens = get(s.fileOpens);
    out.handleCacheHits = get(s.handleCacheHits);
    out.openMicros = get(s.openMicros);
    out.readMicros = get(s.readMicros);
    out.gcmKeySetupMicros = get(s.gcmKeySetupMicros);
    out.gcmDecryptMicros = get(s.gcmDecryptMicros);
    out.gcmKeyReuses = get(s.gcmKeyReuses);
    out.directReads = get(s.directReads);
    out.directBytes = get(s.directBytes);
    out.directMicros = get(s.directMicros);
    out.directFailures = get(s.directFailures);
    out.blockCacheHits = get(s.blockCacheHits);
    out.blockCacheMisses = get(s.blockCacheMisses);
    out.blockCacheHitBytes = get(s.blockCacheHitBytes);
}

std::uint64_t elapsedMicros(std::chrono::steady_clock::time_point start) {
    // The cast drops fractions, so 1999 nanoseconds count as 1 microsecond and a shorter step than
    // one microsecond adds 0. The steady clock does not run backwards, which keeps the unsigned
    // result from wrapping.
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace sonnarius::samples
