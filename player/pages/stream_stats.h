#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "player/pages/chunk_io_service.h"
#include "player/pages/stream_counters.h"

// The streaming statistics in text and in numbers: the summary the diagnostic report appends,
// the snapshots the block coordinator takes before and after a block, and the age buckets of the
// page reader.
namespace sonnarius::snstream {

inline constexpr std::size_t kStreamSnapshotValues = 12;

// 0 below 100 ms, 1 below 500 ms, 2 below 2000 ms, 3 from there on.
int latencyBucket(std::uint64_t ms);

// " stream: blobs … release <n>" (beginning with a space), or empty when chunk streaming is off.
std::string formatStreamStats(const ChunkIoService& service, bool chunkStreaming);
// The same for the installed PageCache.
std::string formatStreamStats();

// Per release index R0, R1, R2 (values 0..2, 3..5, 6..8): release reads that missed their page,
// page requests, page loads; then reload misses, all misses and look-ahead pages that were late.
void snapshotStreamCounters(const StreamCounters& counters, std::uint64_t out[kStreamSnapshotValues]);
// Per release index c, four values at 4c: misses, memo hits, requests and loads.
void snapshotStreamClassCounters(const StreamCounters& counters, std::uint64_t out[kStreamSnapshotValues]);

}  // namespace sonnarius::snstream
