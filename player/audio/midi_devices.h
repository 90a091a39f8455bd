#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/alsa_sequencer.h"
#include "platform/jack_client.h"
#include "player/audio/jack_midi_sources.h"
#include "player/audio/midi_input.h"
#include "player/audio/midi_open.h"
#include "player/audio/midi_source_changes.h"
#include "player/audio/sequencer_sources.h"

// The player's MIDI input devices on Linux: the MIDI output ports of other JACK clients (when a
// JACK server runs) followed by the readable ports of the ALSA sequencer. Whatever the start found,
// the input offers a port that sources join at any time: JACK's "midi_in" when a JACK server runs
// (or a JACK device was opened), else the ALSA sequencer's. One input only, as its keys go into one
// ring with one producer: with a sequencer device opened the JACK port is not offered.
namespace sonnarius::audio {

// "MIDI-Gerät getrennt: <name>", "MIDI-Gerät verbunden: <name>": the status line's words.
std::string midiDeviceLostText(const std::string& deviceName);
std::string midiDeviceJoinedText(const std::string& deviceName);
// The status line's words of the change.
std::string midiSourceChangeText(const MidiSourceChange& change);
// The start log's line: "MIDI input: MIDI device disconnected: <name> (2 held keys released)", "MIDI
// input: MIDI device connected: <name>".
std::string midiSourceChangeLogLine(const MidiSourceChange& change);

// The window title's words of what the input takes now: the opened device's ("MIDI 0: <name>"), with
// the sources connected besides ("… und 2 weitere Quellen"); with no device opened, or the opened one
// gone, the first source connected ("MIDI: <name>", "… und 1 weitere Quelle"); with none, the words
// of the opening ("Kein MIDI-Eingabegerät gefunden") or of the device that went ("MIDI-Gerät getrennt:
// <name>"). `others`: the sources connected besides the opened device, oldest first.
std::string midiInputTitle(const MidiOpened& opened, bool openedConnected, const std::vector<std::string>& others);

struct MidiInputSetup {
    MidiSink* sink = nullptr;
    // The clock events are stamped with; the block coordinator must age them by the same one.
    std::uint64_t (*clockMs)() = nullptr;  // null: midiClockMs
    std::string clientName = "Sonnarius MIDI";
};

class MidiInput final : public MidiInputSystem {
public:
    explicit MidiInput(MidiInputSetup setup);
    ~MidiInput() override;
    MidiInput(const MidiInput&) = delete;
    MidiInput& operator=(const MidiInput&) = delete;

    std::vector<std::string> deviceNames() override;
    MidiOpenStep open(std::size_t index) override;
    std::string offer() override;
    void close() override;
    std::string searched() const override { return searched_; }

    bool isOpen() const { return open_.load(); }
    // A port is offered that sources join (with a device opened or without).
    bool offered() const { return jackSources_ != nullptr || running_.load(); }
    std::int32_t openDevice() const { return openIndex_; }
    // Each source of the input that joined while it ran, and each that went away, once, oldest
    // first (nothing when none did): one connected to the input, whose port or client ended, that
    // was disconnected, or whose JACK server stopped. Its keys were released by the input's own
    // thread when it left. The input stays open. For a thread that may allocate and wait (the
    // supervision loop, a window's timer): the one that says the input's title.
    std::optional<MidiSourceChange> takeSourceChange();
    // What its opening came to (openMidiDevice), kept for its title.
    void noteOpened(const MidiOpened& opened);
    // The window title's words of what the input takes now (midiInputTitle): what it opened, and
    // the sources that joined and left as takeSourceChange handed them out. The one place the
    // title's MIDI status comes from, at the start and after every change. The taking thread.
    std::string titleText() const;
    // The JACK port other clients connect to, once the JACK input is offered.
    std::string jackPortName() const;
    // The sources connected to that JACK port as the input knows them (0 for the sequencer input).
    std::size_t jackSourceCount() const;
    // The JACK port of its own that `source` plays through (empty until its keys come through it).
    std::string jackSourcePortName(const std::string& source) const;

private:
    struct Device {
        bool jack = false;
        std::string name;
        std::string jackPort;
        platform::SequencerPort sequencerPort;
    };
    class SequencerNames;
    MidiOpenStep openJack(const std::string& source);
    MidiOpenStep openSequencer(const platform::SequencerPort* source);
    void readSequencer() noexcept;

    MidiInputSetup setup_;
    std::vector<Device> devices_;
    std::unique_ptr<platform::JackClient> jack_;
    std::unique_ptr<JackMidiSources> jackSources_;
    std::unique_ptr<platform::AlsaSequencer> sequencer_;
    std::unique_ptr<SequencerNames> sequencerNames_;
    std::unique_ptr<SequencerSources> sequencerSources_;
    std::thread sequencerThread_;
    MidiSourceChanges changes_;
    // The taking thread's: what the opening came to, whether the opened device is still connected,
    // and the other sources connected, as the changes taken say.
    MidiOpened opened_;
    bool openedConnected_ = true;
    std::vector<std::string> joined_;
    std::atomic<bool> running_{false};
    std::atomic<bool> open_{false};
    std::int32_t openIndex_ = -1;
    std::string searched_;
};

}  // namespace sonnarius::audio
