#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "player/midifile/midi_events.h"

// How a MIDI file's notes hold keys: the one rule of every program that plays a file (the player's
// piece, sntool render's --midi, the load-test host's piece) and of a clip's held notes. Each track
// keeps a counter per (channel, key), raised by its press (never past 65535) and lowered by its
// release (never below 0); a key is held while any track's counter of it is above 0. So one track's
// release never lets go of another track's press, and a key a track pressed twice waits for its
// second release.
namespace sonnarius::midifile {

inline constexpr std::size_t kKeyChannels = 16;
inline constexpr std::size_t kKeyColumns = kHighestNote - kLowestNote + 1;
// Cells of one table: index (note - 36) x 16 + channel, the logic's key table order.
inline constexpr std::size_t kKeyCells = kKeyColumns * kKeyChannels;

// The cell of a key of 36..96 on a channel of 0..15.
constexpr std::size_t keyCellOf(std::uint8_t channel, std::uint8_t note) {
    return static_cast<std::size_t>(note - kLowestNote) * kKeyChannels + channel;
}

// What an event did to its key.
enum class KeyMove : std::uint8_t {
    none,      // a key outside 36..96, a channel above 15 or a track without counters: nothing counted
    counted,   // its track's counter moved (or stood at its bound), the key held or free as before
    pressed,   // the key was free and is held now
    released,  // the key was held and is free now
};

class KeyCounters {
public:
    // Counters for tracks 0 .. tracks - 1, allocated here: applying events allocates nothing.
    explicit KeyCounters(std::size_t tracks = 0);
    // Counters for every track `sequence` has an event on.
    static KeyCounters of(const MidiSequence& sequence);

    KeyMove apply(std::size_t track, std::uint8_t channel, std::uint8_t note, bool on) noexcept;
    KeyMove apply(const MidiNoteEvent& e) noexcept { return apply(e.track, e.channel, e.note, e.on != 0); }
    void clear() noexcept;

    std::size_t tracks() const { return tracks_.size() / kKeyCells; }
    std::uint16_t count(std::size_t track, std::uint8_t channel, std::uint8_t note) const noexcept;
    bool held(std::uint8_t channel, std::uint8_t note) const noexcept;
    // The sum over the tracks of a key, at most 65535 (the width of the logic's playback key table).
    std::uint16_t heldCount(std::uint8_t channel, std::uint8_t note) const noexcept;
    // Held on any channel (where every channel plays the same manuals).
    bool heldOnAnyChannel(std::uint8_t note) const noexcept;
    // The sums over the tracks, each at most 65535, into kKeyCells values (the logic's playback
    // key table; fewer when `out` is shorter).
    void copySums(std::span<std::uint16_t> out) const noexcept;

private:
    std::vector<std::uint16_t> tracks_;
    // Wide enough for 65535 tracks at 65535 each: a sum never wraps.
    std::array<std::uint32_t, kKeyCells> sums_{};
};

// A key the played events leave held at their end because a track pressed it more often than it
// released it: that track's presses and releases of it.
struct KeyLeftHeld {
    std::uint8_t channel = 0;  // 0..15
    std::uint8_t note = 0;
    struct Track {
        std::uint16_t track = 0;
        std::uint64_t presses = 0, releases = 0;
    };
    std::vector<Track> tracks;  // the tracks whose counters still hold it, in track order
};

// Every key `sequence` leaves held, in (channel, note) order.
std::vector<KeyLeftHeld> keysLeftHeld(const MidiSequence& sequence);

}  // namespace sonnarius::midifile
