/*
 * Takes queued voicing records into the pipe tables and lets held voices follow. drain passes this
 * object to applyVoicingUpdates as its slot control, through which isActive and refreshFilters
 * answer for the pool's slots.
 */
#include "player/engine/block/voicing_drain.h"

#include "common/realtime.h"

namespace sonnarius::engine::block {

std::uint32_t VoicingDrain::drain() noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    settings::LiveVoicingTables live{tables_.live, pool_.pipeSlotMap(), this, static_cast<double>(pool_.sampleRate())};
    const std::uint32_t taken = settings::applyVoicingUpdates(ring_, tables_.designed, live, kVoicingUpdatesPerBlock);
    if (taken > 0) applied_.fetch_add(taken, std::memory_order_relaxed);
    return taken;
}

bool VoicingDrain::isActive(std::int32_t slot) const {
    // The sign test comes before the cast, which would turn -1 into 4294967295.
    return slot >= 0 && static_cast<std::uint32_t>(slot) < pool_.slotCount() &&
           pool_.slot(static_cast<std::uint16_t>(slot)).rank >= 0;
}

void VoicingDrain::refreshFilters(std::int32_t slot, std::uint32_t rampFrames) {
    if (refresh_ != nullptr && isActive(slot))
        refresh_->refreshPipeRecord(static_cast<std::uint16_t>(slot), static_cast<std::int32_t>(rampFrames));
}

}  // namespace sonnarius::engine::block
