#pragma once
#include <atomic>
#include <cstdint>

// Counters of the page-streaming path, held by the installed PageCache; the statistics writers
// read them.
namespace sonnarius::snstream {

struct StreamCounters {
    std::atomic<std::uint64_t> committedPageBytes{0};
    std::atomic<std::uint64_t> peakCommittedPageBytes{0};
    std::atomic<std::uint64_t> totalPages{0};
    std::atomic<std::uint64_t> mainSources{0}, releaseSources{0};
    std::atomic<std::uint64_t> mainInitialPages{0}, releaseInitialPages{0}, deferredInitialPages{0};
    // What building the Sources cost and took from the startup cache, for the start-up table:
    // release Sources whose initial pages the startup probe deferred; WAX headers described by
    // the cache; microseconds spent reading WAX headers, making or restoring WAX readers and
    // authenticating their first block; R2 cue pages kept resident that the cache served or
    // that were read from their file.
    std::atomic<std::uint64_t> deferredReleaseSources{0};
    std::atomic<std::uint64_t> waxCachedHeaders{0}, waxProbeMicros{0}, waxReaderMicros{0}, waxVerifyMicros{0};
    std::atomic<std::uint64_t> r2CuePagesRestored{0}, r2CuePageFallbackReads{0};
    std::atomic<std::int64_t> activeMainSources{0};
    std::atomic<std::uint64_t> pageLoads{0}, pageLoadFailures{0}, releaseReloads{0}, repeatedReloads{0};
    std::atomic<std::uint64_t> loadsByRelease[3]{};
    std::atomic<std::uint64_t> mainWaitCount{0}, mainWaitSumMs{0}, mainWaitMaxMs{0};
    std::atomic<std::uint64_t> releaseWaitCount{0}, releaseWaitSumMs{0}, releaseWaitMaxMs{0};
    std::atomic<std::uint64_t> arrivedInTime{0};
    std::atomic<std::uint64_t> requests{0};
    std::atomic<std::uint64_t> misses{0}, mainMisses{0}, releaseMisses{0};
    std::atomic<std::uint64_t> missesInFlight{0}, missesNotRequested{0}, missesEvicting{0};
    std::atomic<std::uint64_t> fastMisses{0};        // release misses on pages in flight that fastmiss=1 cut short
    std::atomic<std::uint64_t> missingPageReads{0};  // full-RAM reads of absent pages
    std::atomic<std::uint64_t> cacheHits{0}, samplesServed{0}, memoHits{0}, unregisteredReads{0};
    std::atomic<std::uint64_t> readDelayBuckets[4]{};  // <50, <150, <350, >=350 ms
    std::atomic<std::uint64_t> readsWithoutRequest{0}, firstReadMisses{0};
    std::atomic<std::uint64_t> loopPrefetches{0}, lookAheadMarks{0}, lookAheadLate{0};
    // Decoded blocks of snc2 Sources that read as silence because their chunks were not resident.
    std::atomic<std::uint64_t> snc2BlockMisses{0};
    // Release reads by release index (R0, R1, R2): misses, miss-memo hits, page requests; misses
    // per perspective; misses of pages loaded before (reloads); miss ages of pages in flight by
    // latency bucket.
    std::atomic<std::uint64_t> missesByRelease[3]{}, memoHitsByRelease[3]{}, requestsByRelease[3]{};
    std::atomic<std::uint64_t> missesByPerspective[3]{};
    std::atomic<std::uint64_t> reloadMisses{0};
    std::atomic<std::uint64_t> inFlightMissAge[4]{};
    std::atomic<std::uint64_t> evictions{0}, evictionPasses{0}, evictionPutBacks{0}, evictionSkips{0};
    // Why the manager's eviction passes leave pages resident: candidates found and considered, pages
    // the passes evicted, and the skips by reason (held, a hot main page of a Source in use, readers
    // in flight on the Source, no longer resident).
    std::atomic<std::uint64_t> evictionCandidates{0}, evictionConsidered{0}, passEvictions{0};
    std::atomic<std::uint64_t> evictionSkipsHeld{0}, evictionSkipsHot{0}, evictionSkipsBusy{0}, evictionSkipsState{0};
    // Room an I/O worker made before publishing pages over the budget: pages evicted, candidates
    // passed over (held, hot, used since listed, busy, gone), and loads that went ahead with no
    // candidate left.
    std::atomic<std::uint64_t> roomEvictions{0}, roomSkips{0}, roomShortfalls{0};
    std::atomic<std::uint64_t> deferrals{0}, pruned{0}, expired{0}, displaced{0};
    std::atomic<std::uint64_t> speculativeCapLowered{0}, speculativeSuspended{0};
    std::atomic<std::uint64_t> queueLength{0}, queueLengthMax{0}, pendingPagesMax{0};
    std::atomic<std::uint64_t> residentPages{0}, pendingPages{0};
    std::atomic<std::uint64_t> pinnedBytes{0}, hotBytes{0}, evictableBytes{0}, otherBytes{0};
    std::atomic<std::uint64_t> mainBytes{0}, releaseBytes{0};
    std::atomic<std::uint64_t> agedPicks{0}, releaseTurnPicks{0}, mainDeadlinePicks{0}, mainStartPicks{0};
    std::atomic<std::uint64_t> mainFollowPicks{0}, affinityPicks{0}, batchedPages{0};
    std::atomic<std::uint64_t> class0WaitsOver10ms{0};
    // Queue wait of the jobs workers take (enqueue to pick), by page class 0..4: jobs, total and
    // largest nanoseconds; and the page loads being run now, with their most.
    std::atomic<std::uint64_t> queueWaitJobs[5]{}, queueWaitSumNs[5]{}, queueWaitMaxNs[5]{};
    std::atomic<std::uint64_t> loadsInFlight{0}, loadsInFlightMax{0};
    std::atomic<std::uint64_t> syncPageReads{0}, syncPageReadMicros{0};  // diagnostic reads on render threads
    // Page reads the workers ran (one per batch, failed ones too) and their summed time: the
    // polyphony manager watches their mean for I/O pressure.
    std::atomic<std::uint64_t> pageReadCalls{0}, pageReadUs{0};
};

StreamCounters& streamCounters();

// Raises an atomic maximum.
inline void raiseMax(std::atomic<std::uint64_t>& max, std::uint64_t value) {
    std::uint64_t cur = max.load(std::memory_order_relaxed);
    while (value > cur && !max.compare_exchange_weak(cur, value, std::memory_order_relaxed)) {}
}

// A stream time other than the steady clock's; a PageCache constructed with one reads it.
class StreamClock {
public:
    virtual ~StreamClock() = default;
    virtual std::uint64_t nowMs() const = 0;
};

// Milliseconds of the installed PageCache's stream clock (the steady clock unless it was
// constructed with another).
std::uint64_t streamClockMs();

// The use sequence that stamps page uses (least recently used eviction).
std::uint64_t nextStreamUseStamp();
std::uint64_t currentStreamUseStamp();

// Full-RAM mode of the player (the manager idles) and the flag that every page is preloaded.
std::atomic<bool>& fullRamMode();
std::atomic<bool>& fullRamReady();

}  // namespace sonnarius::snstream
