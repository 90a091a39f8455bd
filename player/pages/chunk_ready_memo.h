#pragma once
#include <cstdint>

#include "common/snc2_tables.h"
#include "player/pages/chunk_io_service.h"

// Readiness of the coded blocks of a frame range in a chunk region, and the memo that lets a
// render thread skip the check for a while: a voice reads the same entry block after block, so
// one check answers for every frame up to the end of the resident chunks it found.
namespace sonnarius::snstream {

inline constexpr std::uint32_t kReadyMemoMs = 1000;
// Resident chunks after a checked read that one memo answer may also cover.
inline constexpr std::uint64_t kReadyMemoReachChunks = 8;

struct Snc2ReadyMemo {
    const void* key = nullptr;  // the entry (region) the answer is about; null: no answer
    std::uint64_t firstFrame = 0;
    std::uint64_t endFrame = 0;
    std::uint32_t clock = 0;
    std::uint32_t epoch = 0;  // the region's eviction epoch when the answer was taken
};

// snc2BlocksInOrder (common/snc2_tables.h): the streamed loader refuses tables that fail it.

// Real time; call between region.beginRead() and region.endRead(). True when every chunk
// holding both channels' blocks of frames [first, end) is resident; missing chunks are requested
// and, with `countMisses`, counted (false for a read the caller already counted as missing). A
// range whose slots lie outside the tables is ready (nothing to load).
// lastChunk (optional) receives the last chunk of the range.
bool ensureSnc2Blocks(ChunkIoService& service, ChunkRegion& region, const Snc2Tables& tables, std::uint64_t firstFrame,
                      std::uint64_t endFrame, std::uint64_t* lastChunk = nullptr, bool countMisses = true);
// The same, answered from the memo while it is younger than a second, about the same key and
// the same eviction epoch, and holds the range.
bool ensureSnc2BlocksCached(ChunkIoService& service, ChunkRegion& region, const Snc2Tables& tables,
                            std::uint64_t firstFrame, std::uint64_t endFrame, Snc2ReadyMemo& memo, const void* key,
                            bool countMisses = true);

// Loop prefetch: asks urgently for every chunk of frames [first, end) that is not resident
// (absent ones are counted as loopPf). Real time.
void prefetchSnc2Blocks(ChunkIoService& service, ChunkRegion& region, const Snc2Tables& tables,
                        std::uint64_t firstFrame, std::uint64_t endFrame);

}  // namespace sonnarius::snstream
