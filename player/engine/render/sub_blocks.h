#pragma once
#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>

#include "common/realtime.h"
#include "player/engine/kernels/sub_block.h"

namespace sonnarius::engine::render {

// Events are played back this long after they arrived, so that their spacing survives the
// block: an event is placed where its age would have put it 20 ms later.
inline constexpr std::uint64_t kEventLatencyMs = 20;

// The frame of a block of `frames` frames (at least 1) at which an event of this age applies:
// rate × (20 − age) / 1000, at most frames − 1; 0 for an event 20 ms old or older.
inline std::uint64_t eventOffset(std::uint32_t rate, std::uint64_t ageMs, std::uint64_t frames) {
    if (ageMs >= kEventLatencyMs || frames == 0) return 0;
    return std::min<std::uint64_t>(std::uint64_t{rate} * (kEventLatencyMs - ageMs) / 1000u, frames - 1);
}

// The block's time in per mille of the time its frames play; a 0-frame block and anything slower
// than 100 times real time give 100000.
inline std::uint32_t dspLoadPerMille(double elapsedSeconds, std::uint64_t frames, std::uint32_t rate) {
    const double blockSeconds = rate == 0 ? 0.0 : static_cast<double>(frames) / static_cast<double>(rate);
    if (!(blockSeconds > 0.0)) return 100000;
    return static_cast<std::uint32_t>(std::min(elapsedSeconds * 1000.0 / blockSeconds, 100000.0));
}

// Cuts a block into sub-blocks of at most kernels::kMaxSubBlockFrames frames and applies each timed event at the start
// of the sub-block its offset falls in, in arrival order. `apply(index, late)` applies event
// `index` (late: older than 20 ms); `render(position, frames)` renders one sub-block with the
// events applied so far. `cut(position)` is asked before each sub-block: it applies what another
// schedule has due at that frame and returns the next frame at which it needs a cut (beyond the
// block: none). Events still waiting at the end are applied after the last sub-block. Returns the
// number of late events.
template <typename Apply, typename Render, typename Cut>
std::uint64_t runSubBlocks(std::span<const std::uint64_t> eventTimesMs, std::uint64_t nowMs, std::uint32_t rate,
                           std::uint64_t frames, Apply&& apply, Render&& render, Cut&& cut) {
    SONNARIUS_REALTIME_FUNCTION();
    std::uint64_t late = 0;
    std::size_t next = 0;
    auto ageOf = [&](std::size_t i) { return nowMs > eventTimesMs[i] ? nowMs - eventTimesMs[i] : 0; };
    std::uint64_t p = 0;
    while (p < frames) {
        while (next < eventTimesMs.size()) {
            const std::uint64_t age = ageOf(next);
            if (age < kEventLatencyMs && p < eventOffset(rate, age, frames)) break;
            const bool isLate = age > kEventLatencyMs;
            if (isLate) ++late;
            apply(next, isLate);
            ++next;
        }
        std::uint64_t n = std::min(frames - p, kernels::kMaxSubBlockFrames);
        if (const std::uint64_t at = cut(p); at > p) n = std::min(n, at - p);
        if (next < eventTimesMs.size()) {
            const std::uint64_t age = ageOf(next);
            const std::uint64_t offset = eventOffset(rate, age, frames);
            if (age < kEventLatencyMs && offset > p) n = std::min(n, offset - p);
        }
        n = std::max<std::uint64_t>(n, 1);
        render(p, n);
        p += n;
    }
    for (; next < eventTimesMs.size(); ++next) apply(next, false);
    return late;
}

// The same without another schedule.
template <typename Apply, typename Render>
std::uint64_t runSubBlocks(std::span<const std::uint64_t> eventTimesMs, std::uint64_t nowMs, std::uint32_t rate,
                           std::uint64_t frames, Apply&& apply, Render&& render) {
    return runSubBlocks(eventTimesMs, nowMs, rate, frames, std::forward<Apply>(apply), std::forward<Render>(render),
                        [](std::uint64_t) { return ~std::uint64_t{0}; });
}

}  // namespace sonnarius::engine::render
