#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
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

// Told on an input's own thread (never a real-time one) when the open device went away. The
// player goes on without it.
class MidiInputReporter {
public:
    virtual ~MidiInputReporter() = default;
    virtual void midiDeviceLost(const std::string& text) = 0;
};

// "MIDI-Gerät getrennt: <name>"
std::string midiDeviceLostText(const std::string& deviceName);

// What the sequencer reader does with one event while `source` is open: a channel message goes
// through the callback rule stamped `timeMs`; true when the event says that `source` (its port,
// or its whole client) went away.
bool handleSequencerEvent(const platform::SequencerEvent& event, const platform::SequencerPort& source,
                          std::uint64_t timeMs, MidiSink& sink) noexcept;

struct MidiInputSetup {
    MidiSink* sink = nullptr;
    MidiInputReporter* reporter = nullptr;  // may be null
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
    void reportLost() noexcept;

    MidiInputSetup setup_;
    std::vector<Device> devices_;
    std::unique_ptr<platform::JackClient> jack_;
    std::unique_ptr<JackInput> jackInput_;
    std::unique_ptr<platform::AlsaSequencer> sequencer_;
    std::thread sequencerThread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> open_{false};
    std::atomic<bool> lostReported_{false};
    std::int32_t openIndex_ = -1;
    std::string openName_;
    std::string searched_;
};

}  // namespace sonnarius::audio
