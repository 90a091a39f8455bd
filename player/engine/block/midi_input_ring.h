#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <span>

namespace sonnarius::engine::block {

inline constexpr std::int32_t kMidiLowNote = 36;
inline constexpr std::int32_t kMidiHighNote = 96;
inline constexpr std::size_t kMidiKeys = 61;
inline constexpr std::size_t kMidiRingChannels = 16;
inline constexpr std::uint32_t kMidiRingEvents = 4096;

// One key event of the MIDI input, written whole before the ring's head moves on.
struct MidiInputEvent {
    std::uint8_t note = 0;     // 36..96
    std::uint8_t channel = 0;  // 0..15
    std::uint8_t on = 0;       // 1 press, 0 release
    std::uint64_t timeMs = 0;  // the millisecond clock the block ages events with
};
static_assert(sizeof(MidiInputEvent) == 16, "a ring entry is one 16-byte copy");

// The key events of the MIDI input on their way to the block: one producer (the MIDI input
// thread), one consumer (the block). Both counters run freely; entry k lies at k mod 4096. The
// producer also keeps the table of held keys for the windows, even when the ring is full, and
// raises the all-notes-off flag that the block takes once. Nothing here locks, waits or allocates.
class MidiInputRing {
public:
    // Producer: a press or release of `note` on `channel`. Notes outside 36..96 and channels above
    // 15 are ignored (false); a full ring drops the event, counts it and returns false.
    bool pushKey(std::uint8_t channel, std::uint8_t note, bool on, std::uint64_t timeMs) noexcept;
    // Producer: all sound off / all notes off on `channel`: clears its row and raises the flag.
    void allNotesOff(std::uint8_t channel) noexcept;

    // Consumer: copies out up to out.size() events that were written when the drain began, handing
    // each place back as it goes; returns how many.
    std::size_t drain(std::span<MidiInputEvent> out) noexcept;
    // Consumer: the all-notes-off flag, taken by exchange with 0.
    bool takeAllNotesOff() noexcept { return allNotesOff_.exchange(0, std::memory_order_acq_rel) != 0; }

    std::uint64_t droppedEvents() const { return dropped_.load(std::memory_order_relaxed); }
    bool keyDown(std::uint8_t channel, std::uint8_t note) const;
    std::uint32_t waiting() const {
        return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire);
    }

private:
    std::array<MidiInputEvent, kMidiRingEvents> events_{};
    alignas(64) std::atomic<std::uint32_t> head_{0};
    alignas(64) std::atomic<std::uint32_t> tail_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::array<std::array<std::atomic<std::uint8_t>, kMidiKeys>, kMidiRingChannels> keyState_{};
    std::atomic<std::uint8_t> allNotesOff_{0};
};

}  // namespace sonnarius::engine::block
