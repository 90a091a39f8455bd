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
#include "player/audio/midi_input.h"
#include "player/audio/midi_open.h"

// The player's MIDI input devices on Linux: the MIDI output ports of other JACK clients (when a
// JACK server runs) followed by the readable ports of the ALSA sequencer.
namespace sonnarius::audio {

// The open source went away: which it was, and how many keys it held down then (they were
// released).
struct MidiSourceLoss {
    std::string name;
    std::size_t releasedKeys = 0;
};

// "MIDI-Gerät getrennt: <name>": the status line's words.
std::string midiDeviceLostText(const std::string& deviceName);
// The start log's line: "MIDI input: MIDI-Gerät getrennt: <name> (2 held keys released)".
std::string midiSourceLossLogLine(const MidiSourceLoss& loss);

// What the sequencer reader does with one event while `source` is open: a channel message goes
// through the callback rule stamped `timeMs`; true when the event says that `source` (its port,
// or its whole client) went away.
bool handleSequencerEvent(const platform::SequencerEvent& event, const platform::SequencerPort& source,
                          std::uint64_t timeMs, MidiSink& sink) noexcept;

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
    // Once after the open source went away (its port or client ended, it was disconnected, or
    // the JACK server stopped): which source it was and how many keys it held, which its own
    // thread released at once. The input stays open. For a thread that may allocate and wait
    // (the supervision loop, a window's timer): the input's threads only raise a flag.
    std::optional<MidiSourceLoss> takeSourceLoss();
    // The JACK port other clients connect to, once a JACK device is open.
    std::string jackPortName() const;

private:
    struct Device {
        bool jack = false;
        std::string name;
        std::string jackPort;
        platform::SequencerPort sequencerPort;
    };
    class JackInput;
    void readSequencer(platform::SequencerPort source) noexcept;
    // On the input's producer thread (or with the producer stopped): releases what the source
    // holds and raises the flag takeSourceLoss reads; once per open, never while closing.
    void sourceLeft() noexcept;

    MidiInputSetup setup_;
    std::vector<Device> devices_;
    std::unique_ptr<platform::JackClient> jack_;
    std::unique_ptr<JackInput> jackInput_;
    std::unique_ptr<platform::AlsaSequencer> sequencer_;
    std::thread sequencerThread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> open_{false};
    std::atomic<bool> closing_{false};
    std::atomic<bool> leaving_{false};    // the source's departure is being handled (once)
    std::atomic<bool> left_{false};       // … and has been: releasedKeys_ holds the count
    std::atomic<bool> lossTaken_{false};  // takeSourceLoss has said it
    std::atomic<std::size_t> releasedKeys_{0};
    std::int32_t openIndex_ = -1;
    std::string openName_;
    std::string searched_;
};

}  // namespace sonnarius::audio
