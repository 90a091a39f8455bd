#pragma once
#include <array>
#include <atomic>
#include <cstdint>

// The measurements every output takes per block, updated on the output thread with atomic
// operations and read by the worker, the window and the benchmarks.
namespace sonnarius::audio {

inline constexpr std::size_t kWakeHistogramBuckets = 24;  // bucket b: [2^b, 2^(b+1)) microseconds, 0: < 2 µs

struct OutputCounters {
    std::atomic<std::uint64_t> callbacks{0};
    std::atomic<std::uint64_t> failedCallbacks{0};   // the block source threw: silence was played
    std::atomic<std::uint64_t> clippedSamples{0};    // |x| > 1
    std::atomic<std::uint64_t> audibleCallbacks{0};  // peak above 1e-8
    std::atomic<std::uint32_t> peakPermille{0};      // largest truncate(min(peak × 1000, 100000))
    std::atomic<std::uint64_t> wakeToFinishMaxNs{0};
    std::array<std::atomic<std::uint64_t>, kWakeHistogramBuckets> wakeToFinishUs{};

    // One block's measurements (output thread).
    void recordBlock(bool failed, std::uint64_t clipped, float peak, std::uint64_t elapsedNs) noexcept;
};

}  // namespace sonnarius::audio
