#pragma once
#include <atomic>
#include <cstdint>

// The per-thread record of one render pass: the Sources this thread registered (each holding
// one in-flight reader count until the pass ends), a one-entry page cache and a miss memo.
namespace sonnarius::snstream {

class Source;

constexpr unsigned kRegisteredSources = 4096;
constexpr unsigned kMissMemoSlots = 256;

struct RenderRecord {
    Source* registered[kRegisteredSources];
    std::uint16_t usedSlots[kRegisteredSources];
    unsigned usedCount;
    const Source* cacheSource;
    std::uint64_t cachePage;
    const void* cacheData;
    struct Memo { const Source* source; std::uint64_t page; } memo[kMissMemoSlots];
    // Counts of this pass, added to the PageCache's counters at its end.
    std::uint64_t cacheHits, samplesServed, misses, mainMisses, releaseMisses, memoHits, unregisteredReads;
};

// Makes a record current for the calling thread for one render pass. Its end releases every
// registered Source's in-flight count, adds the counts to the PageCache's counters and restores
// the thread's previous record. Lives on the render thread's stack; never allocates.
class RenderStatsScope {
public:
    RenderStatsScope();
    ~RenderStatsScope();
    RenderStatsScope(const RenderStatsScope&) = delete;
    RenderStatsScope& operator=(const RenderStatsScope&) = delete;

    RenderRecord& record() { return record_; }

private:
    RenderRecord record_;
    RenderRecord* previous_;
};

// The calling thread's current record, or null outside a render pass.
RenderRecord* currentRenderRecord();

// The voice engine's diagnostic mode (held by the installed PageCache), set by the render workers
// for each pass: a render thread
// loads a missing page of a Source held counter-mode encrypted in memory itself, and waits for it.
std::atomic<bool>& diagnosticSyncRead();

}  // namespace sonnarius::snstream
