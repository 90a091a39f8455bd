/*
 * Gathers an output's per-block measurements in atomics and works out how long the output was
 * late. recordBlock() adds to counters, raises two maxima and fills a histogram of durations.
 * OutputTiming compares each block's entry time with the audio handed over before it, and
 * restart() carries the result into the next start. Relaxed order is enough because each value is
 * read on its own, so a reader may see some values of a block before others.
 */
#include "player/audio/output_counters.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "common/number_text.h"

namespace sonnarius::audio {

void OutputCounters::recordBlock(bool failed, std::uint64_t clipped, float peak, std::uint64_t elapsedNs) noexcept {
    callbacks.fetch_add(1, std::memory_order_relaxed);
    if (failed) failedCallbacks.fetch_add(1, std::memory_order_relaxed);
    if (clipped != 0) clippedSamples.fetch_add(clipped, std::memory_order_relaxed);
    if (peak > 1e-8f) audibleCallbacks.fetch_add(1, std::memory_order_relaxed);
    // A peak of 0.5 gives 500; the cap keeps even an infinite peak within 32 bits.
    const auto permille = static_cast<std::uint32_t>(std::min(static_cast<double>(peak) * 1000.0, 100000.0));
    std::uint32_t seen = peakPermille.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends once the stored maximum is at least this
    // block's.
    while (permille > seen && !peakPermille.compare_exchange_weak(seen, permille, std::memory_order_relaxed)) {}
    std::uint64_t longest = wakeToFinishMaxNs.load(std::memory_order_relaxed);
    while (elapsedNs > longest &&
           !wakeToFinishMaxNs.compare_exchange_weak(longest, elapsedNs, std::memory_order_relaxed)) {}
    const std::uint64_t us = elapsedNs / 1000u;
    // 5 µs has bit width 3 and lands in bucket 2, [4, 8). 0 is caught first, as its width less 1
    // would wrap; the last bucket takes everything longer.
    const std::size_t bucket = us < 2 ? 0 : std::min<std::size_t>(std::bit_width(us) - 1, kWakeHistogramBuckets - 1);
    wakeToFinishUs[bucket].fetch_add(1, std::memory_order_relaxed);
}

}  // namespace sonnarius::audio

namespace sonnarius::audio {

std::int64_t outputDriftNs(std::uint64_t sinceFirstNs, std::uint64_t framesBefore, std::uint32_t rate) noexcept {
    if (rate == 0) return 0;
    // In 64 bits the product would overflow after about 4.5 days at 48 kHz.
    const auto audioNs = static_cast<__int128>(framesBefore) * 1'000'000'000 / rate;
    const __int128 drift = static_cast<__int128>(sinceFirstNs) - audioNs;
    constexpr __int128 kLimit = INT64_MAX;
    return static_cast<std::int64_t>(std::clamp<__int128>(drift, -kLimit, kLimit));
}

void OutputTiming::block(std::uint64_t entryNs, std::uint64_t frames, std::uint32_t rate) noexcept {
    const std::uint64_t first = firstNs_.load(std::memory_order_relaxed);
    if (first == 0) {
        // 0 means no block yet, so an entry time of 0 is stored as 1.
        firstNs_.store(entryNs == 0 ? 1 : entryNs, std::memory_order_relaxed);
        framesBefore_ = frames;
        return;
    }
    const std::int64_t drift = outputDriftNs(entryNs > first ? entryNs - first : 0, framesBefore_, rate);
    // Added after the drift is taken, which counts only the audio before this block.
    framesBefore_ += frames;
    lastDriftNs_.store(drift, std::memory_order_relaxed);
    if (drift < mostAheadNs_.load(std::memory_order_relaxed)) mostAheadNs_.store(drift, std::memory_order_relaxed);
}

void OutputTiming::restart() noexcept {
    // Must come first: the total is computed from the fields cleared below.
    earlierStartsNs_.store(lateOrSilentNs(), std::memory_order_relaxed);
    firstNs_.store(0, std::memory_order_relaxed);
    framesBefore_ = 0;
    mostAheadNs_.store(0, std::memory_order_relaxed);
    lastDriftNs_.store(0, std::memory_order_relaxed);
}

std::uint64_t OutputTiming::lateOrSilentNs() const noexcept {
    const std::int64_t late =
        lastDriftNs_.load(std::memory_order_relaxed) - mostAheadNs_.load(std::memory_order_relaxed);
    // Drifts of −0.1 s and then +0.2 s make 0.3 s. A reader between block()'s two stores can get a
    // negative difference, which counts as 0.
    return earlierStartsNs_.load(std::memory_order_relaxed) +
           static_cast<std::uint64_t>(std::max<std::int64_t>(late, 0));
}

std::string dropoutsText(const char* name, std::uint64_t count, std::uint64_t lateOrSilentNs) {
    return std::string(name) + ": " + std::to_string(count) + " (late or silent for " +
           formatFixed(static_cast<double>(lateOrSilentNs) / 1e9, 1) + " s)";
}

}  // namespace sonnarius::audio
