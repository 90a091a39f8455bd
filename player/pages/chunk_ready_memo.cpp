#include "player/pages/chunk_ready_memo.h"

#include <algorithm>

#include "common/realtime.h"

namespace sonnarius::snstream {

bool ensureSnc2Blocks(ChunkIoService& service, ChunkRegion& region, const Snc2Tables& tables, std::uint64_t firstFrame,
                      std::uint64_t endFrame, std::uint64_t* lastChunk, bool countMisses) {
    SONNARIUS_REALTIME_FUNCTION();
    const Snc2Span span = snc2ByteSpan(tables, firstFrame, endFrame);
    ChunkRun run;
    // The decoder's word loads may reach a little past a block's end: that must be resident too.
    if (!span.ok || !region.chunksOfBytes(span.begin, span.end + kSnc2PayloadSlack, run)) {
        if (lastChunk != nullptr) *lastChunk = region.chunkCount();
        return true;
    }
    if (lastChunk != nullptr) *lastChunk = run.last;
    return service.ensureChunks(region, run, kNoBlock, countMisses);
}

bool ensureSnc2BlocksCached(ChunkIoService& service, ChunkRegion& region, const Snc2Tables& tables,
                            std::uint64_t firstFrame, std::uint64_t endFrame, Snc2ReadyMemo& memo, const void* key,
                            bool countMisses) {
    SONNARIUS_REALTIME_FUNCTION();
    const std::uint32_t now = service.clockMs();
    // The epoch is read before the states: an eviction that follows moves it, so this answer is
    // not trusted again once chunks it relied on are gone.
    const std::uint32_t epoch = region.evictionEpoch();
    if (memo.key == key && epoch == memo.epoch && firstFrame >= memo.firstFrame && endFrame <= memo.endFrame &&
        now - memo.clock < kReadyMemoMs)
        return true;
    std::uint64_t last = 0;
    if (!ensureSnc2Blocks(service, region, tables, firstFrame, endFrame, &last, countMisses)) {
        memo.key = nullptr;
        return false;
    }
    memo.key = key;
    memo.clock = now;
    memo.epoch = epoch;
    memo.firstFrame = firstFrame;
    // Resident chunks right after the checked ones extend the answer, so that a voice is not
    // checked again at every chunk it enters; it stops the read-ahead distance short of the
    // first chunk that is not there, so the check that ends it still asks for that one in time.
    if (last < region.chunkCount()) {
        const std::uint64_t count = region.chunkCount();
        const std::uint64_t ahead = region.aheadChunks.load(std::memory_order_relaxed);
        const std::uint64_t limit = std::min<std::uint64_t>(count, last + 1 + kReadyMemoReachChunks + ahead);
        std::uint64_t next = last + 1;
        while (next < limit && region.state(next) == kChunkResident) ++next;
        if (next == count)
            last = count - 1;
        else if (next > last + 1 + ahead)
            last = next - 1 - ahead;
    }
    const std::uint64_t residentEnd = (last + 1) * kChunkBytes;
    if (last >= region.chunkCount() || residentEnd >= region.size()) {
        memo.endFrame = tables.frames;
    } else {
        // The largest group whose first block starts inside the resident chunks: every frame
        // before it has its blocks there (blocks are in slot order).
        const std::uint64_t groups = tables.slotCount() / kSnc2SlotsPerGroup;
        std::uint64_t low = 0, high = groups;  // answer in [low, high)
        while (high - low > 1) {
            const std::uint64_t middle = low + (high - low) / 2;
            if (tables.offsets[middle * kSnc2SlotsPerGroup] + kSnc2PayloadSlack <= residentEnd)
                low = middle;
            else
                high = middle;
        }
        memo.endFrame = std::max(endFrame, low * kSnc2GroupFrames);
    }
    return true;
}

void prefetchSnc2Blocks(ChunkIoService& service, ChunkRegion& region, const Snc2Tables& tables,
                        std::uint64_t firstFrame, std::uint64_t endFrame) {
    SONNARIUS_REALTIME_FUNCTION();
    endFrame = std::min(endFrame, tables.frames);
    if (firstFrame >= endFrame) return;
    const Snc2Span span = snc2ByteSpan(tables, firstFrame, endFrame);
    ChunkRun run;
    if (!span.ok || !region.chunksOfBytes(span.begin, span.end + kSnc2PayloadSlack, run)) return;
    service.counters.loopPfCalls.fetch_add(1, std::memory_order_relaxed);
    const std::uint32_t now = service.clockMs();
    region.lastUse.store(now, std::memory_order_relaxed);
    service.testDropChunks(region, run, now);
    for (std::uint64_t chunk = run.first; chunk <= run.last; ++chunk) {
        const ChunkState state = region.state(chunk);
        if (state == kChunkResident || state == kChunkFailed) continue;
        if (state == kChunkAbsent) service.counters.loopPf.fetch_add(1, std::memory_order_relaxed);
        service.requestChunk(region, chunk, true);
    }
}

}  // namespace sonnarius::snstream
