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
#include "player/audio/midi_departures.h"
#include "player/audio/midi_input.h"
#include "player/audio/midi_open.h"
#include "player/audio/sequencer_sources.h"

// The player's MIDI input devices on Linux: the MIDI output ports of other JACK clients (when a
// JACK server runs) followed by the readable ports of the ALSA sequencer.
namespace sonnarius::audio {

// "MIDI-Gerät getrennt: <name>": the status line's words.
std::string midiDeviceLostText(const std::string& deviceName);
// The start log's line: "MIDI input: MIDI-Gerät getrennt: <name> (2 held keys released)".
std::string midiSourceLossLogLine(const MidiSourceLoss& loss);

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
    void close() override;
    std::string searched() const override { return searched_; }

    bool isOpen() const { return open_.load(); }
    std::int32_t openDevice() const { return openIndex_; }
    // Each source of the input that went away, once, oldest first (nothing when none did): the
    // opened one or any connected to the input later, whose port or client ended, that was
    // disconnected, or whose JACK server stopped. Its keys were released by the input's own thread
    // when it left. The input stays open. For a thread that may allocate and wait (the
    // supervision loop, a window's timer).
    std::optional<MidiSourceLoss> takeSourceLoss() { return departures_.take(); }
    // The JACK port other clients connect to, once a JACK device is open.
    std::string jackPortName() const;
    // The ports connected to that JACK port as the input knows them (0 for the sequencer input).
    std::size_t jackSourceCount() const;

private:
    struct Device {
        bool jack = false;
        std::string name;
        std::string jackPort;
        platform::SequencerPort sequencerPort;
    };
    class JackInput;
    class SequencerNames;
    void readSequencer() noexcept;

    MidiInputSetup setup_;
    std::vector<Device> devices_;
    std::unique_ptr<platform::JackClient> jack_;
    std::unique_ptr<JackInput> jackInput_;
    std::unique_ptr<platform::AlsaSequencer> sequencer_;
    std::unique_ptr<SequencerNames> sequencerNames_;
    std::unique_ptr<SequencerSources> sequencerSources_;
    std::thread sequencerThread_;
    MidiDepartures departures_;
    std::atomic<bool> running_{false};
    std::atomic<bool> open_{false};
    // What the input's threads see from here on is the close, not sources that leave.
    std::atomic<bool> closing_{false};
    std::int32_t openIndex_ = -1;
    std::string searched_;
};

}  // namespace sonnarius::audio
