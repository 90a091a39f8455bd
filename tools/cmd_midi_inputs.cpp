// sntool midi-inputs: the MIDI input devices the player can open, numbered as its second
// positional argument counts them.
#include <iostream>
#include <string>

#include "platform/audio_library_messages.h"
#include "player/audio/midi_devices.h"
#include "tools/command_registry.h"

namespace {

using namespace sonnarius;

// The list never opens a device: nothing reaches the sink.
struct NoSink final : audio::MidiSink {
    void noteEvent(const audio::MidiInputEvent&) noexcept override {}
    void keyStruck(std::uint8_t, std::uint8_t) noexcept override {}
    void allNotesOff(std::uint8_t) noexcept override {}
};

int runMidiInputs(const tool::Args& args) {
    if (!args.empty()) throw tool::UsageError{"midi-inputs takes no arguments"};
    // JACK's and ALSA's own lines ("Cannot connect to server socket …", "ALSA lib seq_hw.c …")
    // stay off the terminal: the list says in its own words what it found.
    platform::routeAudioLibraryMessages(nullptr);
    NoSink sink;
    audio::MidiInputSetup setup;
    setup.sink = &sink;
    setup.clientName = "Sonnarius MIDI list";
    audio::MidiInput input(setup);
    const auto names = input.deviceNames();
    if (names.empty()) {
        std::cout << "no MIDI input device (" << input.searched() << ")\n";
        return 0;
    }
    for (std::size_t i = 0; i < names.size(); ++i) std::cout << i << ' ' << names[i] << '\n';
    std::cout << "(" << input.searched() << ")\n";
    return 0;
}

const tool::Registration midiInputsRegistration{
    "midi-inputs", "midi-inputs", runMidiInputs,
    "list the MIDI input devices with the index the player's second argument takes",
    "The devices come in the player's order: the MIDI output ports of other JACK clients (when a JACK\n"
    "server runs), then the readable ports of the ALSA sequencer. Give the index as the player's\n"
    "second argument; a negative one opens the first device. The last line says what was looked\n"
    "through: whether a JACK server runs and how many MIDI ports it offers, whether the ALSA sequencer\n"
    "is there and how many readable ports it has. Whatever the list holds, an empty one too, the player\n"
    "offers its input to sources connected later: JACK's port Sonnarius MIDI:midi_in while a JACK server\n"
    "runs (jack_connect SOURCE \"Sonnarius MIDI:midi_in\"), else the ALSA sequencer's, which its start\n"
    "line names (aconnect SOURCE CLIENT:PORT).\n"};

}  // namespace
