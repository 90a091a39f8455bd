#include "player/pages/render_scope.h"

#include <cstring>

#include "common/realtime.h"
#include "player/pages/decoded_block_cache.h"
#include "player/pages/source.h"
#include "player/pages/stream_counters.h"
#include "player/samples/sample_reader.h"

namespace sonnarius::snstream {
namespace {
thread_local RenderRecord* current = nullptr;
}

RenderRecord* currentRenderRecord() { return current; }

DecodedBlockCache& decodedBlockCacheForThread() {
    if (RenderRecord* record = currentRenderRecord(); record != nullptr && record->decodedBlocks != nullptr)
        return *record->decodedBlocks;
    // Not a render pass: a loading or tool thread, which may allocate. Freed when it ends.
    thread_local std::unique_ptr<DecodedBlockCache> own = makeDecodedBlockCache();
    return *own;
}

// Value-initialised: every registration slot starts empty, and a pass's end empties the slots
// it used, so a pass need not clear the 32 KB table.
// Made on the render thread itself, so the thread's key object for resident encrypted audio is
// set up here too, before its first pass.
RenderScope::RenderScope() : RenderScope(true) {}

RenderScope::RenderScope(bool decodedBlocks) : record_(std::make_unique<RenderRecord>()) {
    if (decodedBlocks) decodedBlocks_ = makeDecodedBlockCache();
    record_->decodedBlocks = decodedBlocks_.get();
    samples::prepareResidentGcmThread();
}

RenderScope::~RenderScope() = default;

RenderStatsScope::RenderStatsScope(RenderScope& storage) : previous_(current) {
    SONNARIUS_REALTIME_FUNCTION();
    if (storage.inPass_) {
        own_ = std::make_unique<RenderScope>(false);
        storage_ = own_.get();
    } else {
        storage_ = &storage;
    }
    begin();
}

RenderStatsScope::RenderStatsScope()
    : own_(std::make_unique<RenderScope>(false)), storage_(own_.get()), previous_(current) {
    begin();
}

void RenderStatsScope::begin() {
    storage_->inPass_ = true;
    RenderRecord& r = *storage_->record_;
    r.usedCount = 0;
    r.cacheSource = nullptr;
    r.cachePage = 0;
    r.cacheData = nullptr;
    std::memset(r.memo, 0, sizeof(r.memo));
    r.cacheHits = r.samplesServed = r.misses = r.mainMisses = r.releaseMisses = r.memoHits = r.unregisteredReads = 0;
    r.perspectiveMisses[0] = r.perspectiveMisses[1] = r.perspectiveMisses[2] = 0;
    std::memset(r.lostReads, 0, sizeof(r.lostReads));
    if (++r.pass == 0) r.pass = 1;
    current = &r;
}

RenderStatsScope::~RenderStatsScope() {
    SONNARIUS_REALTIME_FUNCTION();
    RenderRecord& r = *storage_->record_;
    for (unsigned i = 0; i < r.usedCount; ++i) {
        const std::uint16_t slot = r.usedSlots[i];
        r.registered[slot]->leaveReader();
        r.registered[slot] = nullptr;
    }
    r.usedCount = 0;
    StreamCounters& c = streamCounters();
    auto add = [](std::atomic<std::uint64_t>& a, std::uint64_t v) {
        if (v) a.fetch_add(v, std::memory_order_relaxed);
    };
    add(c.cacheHits, r.cacheHits);
    add(c.samplesServed, r.samplesServed);
    add(c.memoHits, r.memoHits);
    add(c.unregisteredReads, r.unregisteredReads);
    add(c.misses, r.misses);
    add(c.mainMisses, r.mainMisses);
    add(c.releaseMisses, r.releaseMisses);
    for (int k = 0; k < 3; ++k) add(c.missesByPerspective[k], r.perspectiveMisses[k]);
    storage_->inPass_ = false;
    current = previous_;
}

}  // namespace sonnarius::snstream
