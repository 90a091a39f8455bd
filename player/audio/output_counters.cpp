#include "player/audio/output_counters.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace sonnarius::audio {

void OutputCounters::recordBlock(bool failed, std::uint64_t clipped, float peak, std::uint64_t elapsedNs) noexcept {
    callbacks.fetch_add(1, std::memory_order_relaxed);
    if (failed) failedCallbacks.fetch_add(1, std::memory_order_relaxed);
    if (clipped != 0) clippedSamples.fetch_add(clipped, std::memory_order_relaxed);
    if (peak > 1e-8f) audibleCallbacks.fetch_add(1, std::memory_order_relaxed);
    const auto permille = static_cast<std::uint32_t>(std::min(static_cast<double>(peak) * 1000.0, 100000.0));
    std::uint32_t seen = peakPermille.load(std::memory_order_relaxed);
    while (permille > seen && !peakPermille.compare_exchange_weak(seen, permille, std::memory_order_relaxed)) {}
    std::uint64_t longest = wakeToFinishMaxNs.load(std::memory_order_relaxed);
    while (elapsedNs > longest &&
           !wakeToFinishMaxNs.compare_exchange_weak(longest, elapsedNs, std::memory_order_relaxed)) {}
    const std::uint64_t us = elapsedNs / 1000u;
    const std::size_t bucket = us < 2 ? 0 : std::min<std::size_t>(std::bit_width(us) - 1, kWakeHistogramBuckets - 1);
    wakeToFinishUs[bucket].fetch_add(1, std::memory_order_relaxed);
}

}  // namespace sonnarius::audio
