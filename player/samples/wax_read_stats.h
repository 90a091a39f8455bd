#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

// Counters of WAX reads, held by the installed SampleReading (atomic adds from any thread).
namespace sonnarius::samples {

struct WaxReadStats {
    std::atomic<std::uint64_t> rangeReads{0};
    std::atomic<std::uint64_t> blocksAuthenticated{0};
    std::atomic<std::uint64_t> fileOpens{0};
    std::atomic<std::uint64_t> handleCacheHits{0};
    std::atomic<std::uint64_t> openMicros{0};
    std::atomic<std::uint64_t> readMicros{0};
    std::atomic<std::uint64_t> gcmKeySetupMicros{0};
    std::atomic<std::uint64_t> gcmDecryptMicros{0};
    std::atomic<std::uint64_t> gcmKeyReuses{0};
    std::atomic<std::uint64_t> directReads{0};
    std::atomic<std::uint64_t> directBytes{0};
    std::atomic<std::uint64_t> directMicros{0};
    std::atomic<std::uint64_t> directFailures{0};
    std::atomic<std::int64_t> lastDirectError{0};
    std::atomic<std::uint64_t> blockCacheHits{0};
    std::atomic<std::uint64_t> blockCacheMisses{0};
    std::atomic<std::uint64_t> blockCacheHitBytes{0};
    std::atomic<std::uint64_t> blocksVerifiedAtLoad{0};
};

// The plain copy for the benchmark tables (without the verified-block count and the error code).
struct WaxReadStatsSnapshot {
    std::uint64_t rangeReads = 0, blocksAuthenticated = 0, fileOpens = 0, handleCacheHits = 0;
    std::uint64_t openMicros = 0, readMicros = 0, gcmKeySetupMicros = 0, gcmDecryptMicros = 0, gcmKeyReuses = 0;
    std::uint64_t directReads = 0, directBytes = 0, directMicros = 0, directFailures = 0;
    std::uint64_t blockCacheHits = 0, blockCacheMisses = 0, blockCacheHitBytes = 0;
};

WaxReadStats& waxReadStats();
void snapshotWaxStats(WaxReadStatsSnapshot& out);

// Microseconds since `start` on the monotonic clock.
std::uint64_t elapsedMicros(std::chrono::steady_clock::time_point start);

}  // namespace sonnarius::samples
