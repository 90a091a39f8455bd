#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>

// Key events from a MIDI keyboard: the rule that turns channel messages into note events, the
// sink the inputs deliver to, and the ring the block coordinator drains.
namespace sonnarius::audio {

inline constexpr std::uint8_t kLowestMidiNote = 36;
inline constexpr std::uint8_t kHighestMidiNote = 96;
inline constexpr std::size_t kMidiKeyColumns = kHighestMidiNote - kLowestMidiNote + 1;  // 61
inline constexpr std::size_t kMidiChannels = 16;
inline constexpr std::size_t kMidiRingEvents = 4096;

// One ring entry, written whole before the ring's head moves. The velocity is not kept.
struct MidiInputEvent {
    std::uint8_t note = 0;     // 36 … 96
    std::uint8_t channel = 0;  // 0 … 15
    std::uint8_t on = 0;       // 1 key down, 0 key up (note-off, or note-on with velocity 0)
    std::uint8_t reserved[5] = {};
    std::uint64_t timeMs = 0;  // the millisecond clock the block coordinator ages events with
};
static_assert(sizeof(MidiInputEvent) == 16);

// "note=60 ch=0 on=1"
std::string midiEventText(const MidiInputEvent& event);

// Where an input delivers; called on the input's own thread (a real-time thread for JACK), so
// an implementation allocates nothing and takes no lock.
class MidiSink {
public:
    virtual ~MidiSink() = default;
    // A note of the playable range went down or up.
    virtual void noteEvent(const MidiInputEvent& event) noexcept = 0;
    // Controller 120 (all sound off) or 123 (all notes off) on `channel`.
    virtual void allNotesOff(std::uint8_t channel) noexcept = 0;
};

// The rule of the input callback for one channel message: notes 36 … 96 of note-on/note-off
// become events stamped `timeMs`; controllers 120 and 123 silence their channel; everything
// else is ignored.
void handleMidiMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint64_t timeMs,
                       MidiSink& sink) noexcept;

// Single producer (the input), single consumer (the block) ring of note events, with the table
// of held keys per channel that the windows read and the all-notes-off flag.
class MidiInputRing final : public MidiSink {
public:
    void noteEvent(const MidiInputEvent& event) noexcept override;
    void allNotesOff(std::uint8_t channel) noexcept override;

    // Consumer: copies the events written before the call, oldest first, up to out.size().
    std::size_t drain(std::span<MidiInputEvent> out) noexcept;
    // Consumer: true once after a controller 120/123.
    bool takeAllNotesOff() noexcept { return allNotesOff_.exchange(0, std::memory_order_acq_rel) != 0; }

    bool keyDown(std::uint8_t channel, std::uint8_t note) const noexcept;
    std::uint64_t droppedEvents() const noexcept { return droppedEvents_.load(std::memory_order_relaxed); }
    std::uint32_t pending() const noexcept {
        return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire);
    }

private:
    std::array<MidiInputEvent, kMidiRingEvents> events_{};
    std::atomic<std::uint32_t> head_{0};
    std::atomic<std::uint32_t> tail_{0};
    std::atomic<std::uint64_t> droppedEvents_{0};
    std::array<std::array<std::atomic<std::uint8_t>, kMidiKeyColumns>, kMidiChannels> keyState_{};
    std::atomic<std::uint8_t> allNotesOff_{0};
};

// "C4 (MIDI 60)": the note's name and octave as the sample loader's errors name it; empty for a
// negative note.
std::string midiNoteName(int note);

}  // namespace sonnarius::audio
