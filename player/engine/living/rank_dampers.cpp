/*
 * Keeps a flag per rank row that says whether its damper is on, and before a pass engages the
 * damping on the released voices of flagged ranks. bind turns the enable paths into property
 * indexes at set-up, so beforePass reads by index and looks up no text. A rank without a binding
 * keeps its flag at 0.
 */
#include "player/engine/living/rank_dampers.h"

#include "common/realtime.h"

namespace sonnarius::engine::living {

RankDampers::RankDampers(std::size_t ranks, std::vector<DamperBinding> bindings)
    : bindings_(std::move(bindings)), indexes_(bindings_.size(), kAlwaysOn), flags_(ranks, 0) {}

void RankDampers::bind(const logic::LogicRuntime* runtime) {
    runtime_ = runtime;
    for (std::size_t i = 0; i < bindings_.size(); ++i) {
        // Reset first, so that binding again does not keep an index of the earlier runtime.
        indexes_[i] = kAlwaysOn;
        if (runtime == nullptr || bindings_[i].enablePath.empty()) continue;
        if (const auto found = runtime->digital().find(bindings_[i].enablePath)) indexes_[i] = *found;
    }
}

void RankDampers::beforePass(voice::VoicePool& pool, voice::SlotPlayerHooks& players) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    if (bindings_.empty()) return;
    for (std::size_t i = 0; i < bindings_.size(); ++i) {
        const std::int32_t rank = bindings_[i].rank;
        if (rank < 0 || static_cast<std::size_t>(rank) >= flags_.size()) continue;
        bool on = true;
        // A read that fails keeps the damper on, as an absent property does.
        if (indexes_[i] != kAlwaysOn && runtime_ != nullptr && !runtime_->getDigitalAt(indexes_[i], on)) on = true;
        // When two bindings name the same rank, the later one decides.
        flags_[static_cast<std::size_t>(rank)] = on ? 1 : 0;
    }
    for (const std::uint16_t s : pool.activeSlots()) {
        const voice::VoiceSlot& slot = pool.slot(s);
        if (slot.held != 0 || slot.pendingStart != 0 || !damperOn(slot.rank)) continue;
        players.flagRestrike(s);
    }
}

}  // namespace sonnarius::engine::living
