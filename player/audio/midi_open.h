#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Opening the player's MIDI input by the device index of the command line.
namespace sonnarius::audio {

enum class MidiOpenStep { Opened, QueryFailed, OpenFailed, StartFailed };

// The devices a MIDI system offers and the opening of one of them.
class MidiInputSystem {
public:
    virtual ~MidiInputSystem() = default;
    // Product names of the input devices, in the order their indexes count.
    virtual std::vector<std::string> deviceNames() = 0;
    virtual MidiOpenStep open(std::size_t index) = 0;
    // Whatever `open` came to, the input's port is offered to sources that join later (an opened
    // input offers it already); returns what the input takes in a few words ("sources connected to
    // Sonnarius MIDI:midi_in play"), empty when the system has no port to offer.
    virtual std::string offer() { return {}; }
    virtual void close() = 0;
    // What the last deviceNames looked through and found, in a few words ("JACK: no server runs;
    // ALSA sequencer: 2 readable ports"); empty when the system does not say.
    virtual std::string searched() const { return {}; }
};

// What opening the input came to: the step it stopped at, the device's index and name, and how
// many devices there were.
struct MidiOpened {
    enum class Result { Opened, NoDevice, IndexOutside, QueryFailed, OpenFailed, StartFailed };
    Result result = Result::NoDevice;
    std::size_t index = 0;
    std::size_t devices = 0;
    std::string name;  // the device's product name (empty without one)
    std::string offer;  // what the input takes besides (MidiInputSystem::offer); empty: nothing
};

// Opens device `index` (negative: the first), and offers the input's port to later sources
// whether it opened or not; when no port could be offered either, the player runs on without MIDI
// input.
MidiOpened openMidiDevice(std::int32_t index, MidiInputSystem& system);
// The window title's text: "MIDI <index>: <name>", or the refusal in the window's words
// ("Kein MIDI-Eingabegerät gefunden", ...).
std::string midiTitleText(const MidiOpened& opened);
// The terminal's and the start log's words: "MIDI 0: <name>", "no MIDI input device found", ...,
// with what the input takes besides ("no MIDI input device found; sources connected to Sonnarius
// MIDI:midi_in play").
std::string midiTerminalText(const MidiOpened& opened);

// Opens device `index` and returns midiTitleText of what it came to.
std::string openMidiInput(std::int32_t index, MidiInputSystem& system);

}  // namespace sonnarius::audio
