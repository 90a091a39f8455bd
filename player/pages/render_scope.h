#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

// The per-thread record of one render pass: the Sources this thread registered (each holding
// one in-flight reader count until the pass ends), a one-entry page cache and a miss memo.
namespace sonnarius::snstream {

class Source;
struct DecodedBlockCache;

constexpr unsigned kRegisteredSources = 4096;
constexpr unsigned kMissMemoSlots = 256;

struct RenderRecord {
    Source* registered[kRegisteredSources];
    std::uint16_t usedSlots[kRegisteredSources];
    unsigned usedCount;
    const Source* cacheSource;
    std::uint64_t cachePage;
    const void* cacheData;
    struct Memo {
        const Source* source;
        std::uint64_t page;
    } memo[kMissMemoSlots];
    // Counts of this pass, added to the PageCache's counters at its end.
    std::uint64_t cacheHits, samplesServed, misses, mainMisses, releaseMisses, memoHits, unregisteredReads;
    std::uint64_t perspectiveMisses[3];
    // Reads that gave silence for want of a page or a coded chunk (memo hits included), by class
    // (0 main, 1 release) and perspective: the render job compares them before and after a slot
    // to tell which perspective lost audio. Not added to the process-wide counters.
    std::uint64_t lostReads[2][3];
    // The thread's decoded snc2 blocks, made with its render storage.
    DecodedBlockCache* decodedBlocks;
    // Counts the thread's passes over this storage (never 0 inside one): what a pass found
    // missing stays missing for the rest of it.
    std::uint64_t pass;
};

// One render thread's set-up storage: the record its passes fill (some 48 KB), allocated once by
// the code that sets the thread up and reused by every pass, so that it never lands on the stack
// of a thread an audio back end created. Belongs to one thread, which makes it (it also sets up
// that thread's state for reading resident encrypted audio); one pass at a time uses it.
class RenderScope {
public:
    RenderScope();
    // decodedBlocks false: no decoded-block cache of its own (a pass's temporary storage); the
    // thread's own cache serves it.
    explicit RenderScope(bool decodedBlocks);
    ~RenderScope();
    RenderScope(const RenderScope&) = delete;
    RenderScope& operator=(const RenderScope&) = delete;

private:
    friend class RenderStatsScope;
    std::unique_ptr<RenderRecord> record_;
    std::unique_ptr<DecodedBlockCache> decodedBlocks_;
    bool inPass_ = false;
};

// Makes a record current for the calling thread for one render pass. Its end releases every
// registered Source's in-flight count, adds the counts to the PageCache's counters and restores
// the thread's previous record.
class RenderStatsScope {
public:
    // A pass over the thread's set-up storage: never allocates. A pass nested inside another
    // over the same storage takes a record of its own, as the default constructor does.
    explicit RenderStatsScope(RenderScope& storage);
    // A pass of a thread that set up no storage (tests, tools): its record is allocated here,
    // so this form is no real-time one.
    RenderStatsScope();
    ~RenderStatsScope();
    RenderStatsScope(const RenderStatsScope&) = delete;
    RenderStatsScope& operator=(const RenderStatsScope&) = delete;

    RenderRecord& record() { return *storage_->record_; }

private:
    void begin();

    std::unique_ptr<RenderScope> own_;
    RenderScope* storage_ = nullptr;
    RenderRecord* previous_ = nullptr;
};

// The calling thread's current record, or null outside a render pass.
RenderRecord* currentRenderRecord();

// The calling thread's decoded-block cache: its render record's when it is inside a render pass,
// else its own.
DecodedBlockCache& decodedBlockCacheForThread();

// The voice engine's diagnostic mode (held by the installed PageCache), set by the render workers
// for each pass: a render thread
// loads a missing page of a Source held counter-mode encrypted in memory itself, and waits for it.
std::atomic<bool>& diagnosticSyncRead();

}  // namespace sonnarius::snstream
