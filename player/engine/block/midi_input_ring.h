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
// What one drain may hand out: every event of a full ring and a release owed for every key.
inline constexpr std::size_t kMidiDrainEvents = kMidiRingEvents + kMidiRingChannels * kMidiKeys;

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
// raises the all-notes-off flag that the block takes once. A release is never lost: one that
// finds the ring full is owed on its key, and the drain that has taken every event written
// before it hands it out (unless the key went down again since). Nothing here locks, waits or
// allocates.
class MidiInputRing {
public:
    // Producer: a press or release of `note` on `channel`. Notes outside 36..96 and channels above
    // 15 are ignored (false). A full ring drops the event, counts it and returns false; a dropped
    // release is still delivered (owed on its key, stamped with the latest such drop).
    bool pushKey(std::uint8_t channel, std::uint8_t note, bool on, std::uint64_t timeMs) noexcept;
    // Producer: all sound off / all notes off on `channel`: clears its row and raises the flag.
    void allNotesOff(std::uint8_t channel) noexcept;

    // Consumer: copies out up to out.size() events that were written when the drain began, handing
    // each place back as it goes, and after them the owed releases of keys that are up, when it
    // took every event written before they were owed and out has room (kMidiDrainEvents always
    // has); returns how many.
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
    // Releases the full ring could not take: one byte per key, the flag raised after them and the
    // moment of the latest one.
    std::array<std::array<std::atomic<std::uint8_t>, kMidiKeys>, kMidiRingChannels> owedRelease_{};
    std::atomic<std::uint8_t> releasesOwed_{0};
    std::atomic<std::uint64_t> owedTimeMs_{0};
};

}  // namespace sonnarius::engine::block
