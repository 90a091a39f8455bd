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
    virtual void close() = 0;
    // What the last deviceNames looked through and found, in a few words ("JACK: no server runs;
    // ALSA sequencer: 2 readable ports"); empty when the system does not say.
    virtual std::string searched() const { return {}; }
};

// Opens device `index` (negative: the first) and returns the text for the window title:
// "MIDI <index>: <name>", or the refusal, after which no device is open and the player runs on
// without MIDI input.
std::string openMidiInput(std::int32_t index, MidiInputSystem& system);

}  // namespace sonnarius::audio
