#include "player/audio/midi_open.h"

namespace sonnarius::audio {

std::string openMidiInput(std::int32_t index, MidiInputSystem& system) {
    const std::vector<std::string> names = system.deviceNames();
    if (names.empty()) return "Kein MIDI-Eingabegeraet gefunden";
    const std::size_t chosen = index < 0 ? 0 : static_cast<std::size_t>(index);
    if (chosen >= names.size()) return "Ungueltiger MIDI-Index (0 bis " + std::to_string(names.size() - 1) + ")";
    switch (system.open(chosen)) {
        case MidiOpenStep::QueryFailed: return "MIDI-Gerät konnte nicht abgefragt werden";
        case MidiOpenStep::OpenFailed: return "MIDI-Gerät konnte nicht geöffnet werden";
        case MidiOpenStep::StartFailed: return "MIDI-Start fehlgeschlagen";
        case MidiOpenStep::Opened: break;
    }
    return "MIDI " + std::to_string(chosen) + ": " + names[chosen];
}

}  // namespace sonnarius::audio
