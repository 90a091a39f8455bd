/*
 * Answers the logic steps from two optional sources and the engine's own inputs. Without a
 * designer or aids source, its steps report nothing to do. The tremulant press and all-notes-off
 * are used up by reading them, while the on-screen key is a lasting state compared with the last
 * one reported.
 */
#include "player/engine/block/engine_block_sources.h"

namespace sonnarius::engine::block {

bool EngineBlockSources::runHarness(logic::LogicRuntime& runtime, std::uint64_t timeUs) {
    return aids_ != nullptr && aids_->runHarness(runtime, timeUs);
}

bool EngineBlockSources::popLiveCommand(logic::LivePropertyCommand& out) {
    return designer_ != nullptr && designer_->popLiveCommand(out);
}

void EngineBlockSources::publishLogicTime(std::uint64_t timeUs) {
    if (designer_ != nullptr) designer_->publishLogicTime(timeUs);
}

bool EngineBlockSources::runSetterCommands(logic::LogicRuntime& runtime, std::uint64_t timeUs) {
    return aids_ != nullptr && aids_->runSetterCommands(runtime, timeUs);
}

bool EngineBlockSources::runCombinationCommands(logic::LogicRuntime& runtime, std::uint64_t timeUs) {
    return aids_ != nullptr && aids_->runCombinationCommands(runtime, timeUs);
}

std::int32_t EngineBlockSources::takeTremulantPress() {
    // Reading and clearing in one exchange keeps a press stored in between from being wiped
    // unseen; -1 means none is pending.
    return tremulantPress_.exchange(-1, std::memory_order_acq_rel);
}

bool EngineBlockSources::takeAllKeysOff() { return midi_->takeAllNotesOff(); }

bool EngineBlockSources::takeOnScreenKeyChange(std::int32_t& manualId, std::int32_t& note) {
    const std::int32_t word = onScreenKey_.load(std::memory_order_acquire);
    // Word 572 (2 * 256 + 60) gives manual 2, note 60; a following -1 gives note -1 still on
    // manual 2, so the release names the manual that was played.
    const std::int32_t newNote = word < 0 ? -1 : (word & 0xFF);
    const std::int32_t newManual = word < 0 ? lastManual_ : (word >> 8);
    if (newNote == lastNote_ && newManual == lastManual_) return false;
    lastNote_ = newNote;
    lastManual_ = newManual;
    manualId = newManual;
    note = newNote;
    return true;
}

}  // namespace sonnarius::engine::block
