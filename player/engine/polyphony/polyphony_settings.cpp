/*
 * Turns the stored options into one plain snapshot, reading each atomic once so that the value
 * checked is the value kept.
 */
#include "player/engine/polyphony/polyphony_settings.h"

#include <algorithm>

namespace sonnarius::engine::polyphony {

NormalizedPolySettings PolyphonySettings::normalized() const {
    constexpr auto r = std::memory_order_relaxed;
    NormalizedPolySettings n;
    n.enabled = enabled.load(r);
    for (std::size_t k = 0; k < kPolyStages; ++k) n.stage[k] = stageFlags[k].load(r) != 0;
    n.limit = std::max<std::uint32_t>(limit.load(r), 1);
    const std::uint32_t fadeAt = fadeAtPercent.load(r);
    // Keeps the percentage within 1 to 99, so a stored 0 becomes 1 and 150 becomes 99.
    n.fadeAtPercent = fadeAt == 0 ? 1 : std::min<std::uint32_t>(fadeAt, 99);
    n.headroomPercent = std::clamp<std::uint32_t>(headroomPercent.load(r), 100, 300);
    n.fadeMaxMs = std::clamp<std::uint32_t>(fadeMaxMs.load(r), 10, 2000);
    // The upper bound is the maximum just clamped, so that line must come first: with a maximum of
    // 50 ms, a stored minimum of 120 becomes 50.
    n.fadeMinMs = std::clamp<std::uint32_t>(fadeMinMs.load(r), 5, n.fadeMaxMs);
    n.ageMaxMs = std::clamp<std::uint32_t>(ageMaxMs.load(r), 100, 60000);
    n.ageMinMs = std::clamp<std::uint32_t>(ageMinMs.load(r), 50, n.ageMaxMs);
    const std::uint32_t cap = perTickCap.load(r);
    n.perTickCap = cap == 0 ? 1 : std::min<std::uint32_t>(cap, 1024);
    n.loadThreshold = std::clamp<std::uint32_t>(loadThreshold.load(r), 300, 990);
    // Tenths of a decibel become decibels: -1200 gives -120.0.
    n.silenceDb = silenceTenthsDb.load(r) / 10.0;
    n.marginMaxDb = marginMaxTenthsDb.load(r) / 10.0;
    n.marginMinDb = marginMinTenthsDb.load(r) / 10.0;
    n.floorDb = floorTenthsDb.load(r) / 10.0;
    return n;
}

}  // namespace sonnarius::engine::polyphony
