/*
 * Opens one device of a MidiInputSystem by its index and puts the outcome into words. openIndex
 * lists, checks and opens, and records the step it stopped at in a MidiOpened; openMidiDevice then
 * adds what the system offers besides. The text functions work from that record alone, so title
 * and terminal can be worded later without asking the system again.
 */
#include "player/audio/midi_open.h"

namespace sonnarius::audio {

namespace {
MidiOpened openIndex(std::int32_t index, MidiInputSystem& system) {
    MidiOpened opened;
    // Listed before opening: the index counts in this list, and MidiInput also creates its clients
    // during the call.
    const std::vector<std::string> names = system.deviceNames();
    opened.devices = names.size();
    // The result is still NoDevice, its default, so an empty list needs no assignment.
    if (names.empty()) return opened;
    // Every negative index means the first device: -1 becomes 0. The index is stored before the
    // check so that a refusal can name it.
    opened.index = index < 0 ? 0 : static_cast<std::size_t>(index);
    if (opened.index >= names.size()) {
        opened.result = MidiOpened::Result::IndexOutside;
        return opened;
    }
    // Set before the attempt, so a device that fails to open still has its name in the record.
    opened.name = names[opened.index];
    switch (system.open(opened.index)) {
        case MidiOpenStep::QueryFailed: opened.result = MidiOpened::Result::QueryFailed; break;
        case MidiOpenStep::OpenFailed: opened.result = MidiOpened::Result::OpenFailed; break;
        case MidiOpenStep::StartFailed: opened.result = MidiOpened::Result::StartFailed; break;
        case MidiOpenStep::Opened: opened.result = MidiOpened::Result::Opened; break;
    }
    return opened;
}
}  // namespace

MidiOpened openMidiDevice(std::int32_t index, MidiInputSystem& system) {
    MidiOpened opened = openIndex(index, system);
    // Must follow the attempt: offer looks at whether an input is already running and opens a port
    // only if not.
    opened.offer = system.offer();
    return opened;
}

std::string midiTitleText(const MidiOpened& o) {
    switch (o.result) {
        case MidiOpened::Result::NoDevice: return "Kein MIDI-Eingabegerät gefunden";
        case MidiOpened::Result::IndexOutside:
            // IndexOutside is set only when at least one device was listed, so the subtraction
            // cannot wrap; with two devices the text says "0 bis 1".
            return "Ungültiger MIDI-Index (0 bis " + std::to_string(o.devices - 1) + ")";
        case MidiOpened::Result::QueryFailed: return "MIDI-Gerät konnte nicht abgefragt werden";
        case MidiOpened::Result::OpenFailed: return "MIDI-Gerät konnte nicht geöffnet werden";
        case MidiOpened::Result::StartFailed: return "MIDI-Start fehlgeschlagen";
        case MidiOpened::Result::Opened: break;
    }
    return "MIDI " + std::to_string(o.index) + ": " + o.name;
}

namespace {
std::string openedText(const MidiOpened& o) {
    // Shared by the refusals of a listed device. The index refusal below builds its own words,
    // since no name is known there.
    const std::string device = "MIDI device " + std::to_string(o.index) + " (" + o.name + ")";
    switch (o.result) {
        case MidiOpened::Result::NoDevice: return "no MIDI input device found";
        case MidiOpened::Result::IndexOutside:
            return "MIDI device " + std::to_string(o.index) + " is not there (the devices are 0 to " +
                   std::to_string(o.devices - 1) + ")";
        case MidiOpened::Result::QueryFailed: return device + " could not be queried";
        case MidiOpened::Result::OpenFailed: return device + " could not be opened";
        case MidiOpened::Result::StartFailed: return device + " could not be started";
        case MidiOpened::Result::Opened: break;
    }
    return "MIDI " + std::to_string(o.index) + ": " + o.name;
}
}  // namespace

std::string midiTerminalText(const MidiOpened& o) {
    // The offer is appended to failures as well: without a device, later sources may still play.
    return o.offer.empty() ? openedText(o) : openedText(o) + "; " + o.offer;
}

std::string openMidiInput(std::int32_t index, MidiInputSystem& system) {
    // The offer is made here too, but its words are dropped because the title has no place for
    // them.
    return midiTitleText(openMidiDevice(index, system));
}

}  // namespace sonnarius::audio
