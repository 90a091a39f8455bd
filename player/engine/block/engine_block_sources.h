#pragma once
#include <atomic>
#include <cstdint>

#include "player/engine/block/midi_input_ring.h"
#include "player/logic/logic_bridge.h"

namespace sonnarius::engine::block {

// What the block hands to the bridge's per-block logic steps: the designer link's property
// commands and logic time, the registration aids and the reference harness (built elsewhere;
// absent until then), and the engine's own inputs: the MIDI input's all-notes-off flag, the
// on-screen key word and the pending tremulant press. Engine thread only.
class EngineBlockSources final : public logic::BlockLogicSources {
public:
    EngineBlockSources(MidiInputRing& midi, std::atomic<std::int32_t>& onScreenKey,
                       std::atomic<std::int32_t>& tremulantPress)
        : midi_(&midi), onScreenKey_(onScreenKey), tremulantPress_(tremulantPress) {}

    void setDesigner(logic::BlockLogicSources* designer) { designer_ = designer; }
    void setAids(logic::BlockLogicSources* aids) { aids_ = aids; }
    void setMidi(MidiInputRing& midi) { midi_ = &midi; }

    bool runHarness(logic::LogicRuntime& runtime, std::uint64_t timeUs) override;
    bool popLiveCommand(logic::LivePropertyCommand& out) override;
    void publishLogicTime(std::uint64_t timeUs) override;
    bool runSetterCommands(logic::LogicRuntime& runtime, std::uint64_t timeUs) override;
    bool runCombinationCommands(logic::LogicRuntime& runtime, std::uint64_t timeUs) override;
    std::int32_t takeTremulantPress() override;
    bool takeAllKeysOff() override;
    // The on-screen key word: -1 none, else the note in the low 8 bits and the manual id above.
    // A change of note or manual is reported once; "none" keeps the last manual.
    bool takeOnScreenKeyChange(std::int32_t& manualId, std::int32_t& note) override;

private:
    MidiInputRing* midi_;
    std::atomic<std::int32_t>& onScreenKey_;
    std::atomic<std::int32_t>& tremulantPress_;
    logic::BlockLogicSources* designer_ = nullptr;
    logic::BlockLogicSources* aids_ = nullptr;
    std::int32_t lastNote_ = -1;
    std::int32_t lastManual_ = 0;
};

}  // namespace sonnarius::engine::block
