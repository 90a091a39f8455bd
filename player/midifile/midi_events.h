#pragma once
#include <cstdint>
#include <vector>

// The note events a MIDI file plays: what the reader makes of a file and what every program that
// plays one takes.
namespace sonnarius::midifile {

// The playable keys: a file's notes outside them never become events.
inline constexpr std::uint8_t kLowestNote = 36;
inline constexpr std::uint8_t kHighestNote = 96;

struct MidiNoteEvent {
    std::uint64_t frame = 0;     // sample frames from the start of the sequence
    std::uint8_t note = 0;       // 36..96
    std::uint8_t channel = 0;    // 0..15
    std::uint16_t track = 0;     // index of the track chunk, from 0
    std::uint8_t on = 0;         // 1 key down, 0 key up
    std::uint64_t sequence = 0;  // parse order of the record (renumbered from 0 when clipped)
    bool operator==(const MidiNoteEvent&) const = default;
};

struct MidiSequence {
    std::vector<MidiNoteEvent> events;  // in playing order
    std::uint64_t lengthFrames = 0;
    std::uint64_t trackCount = 0;
};

}  // namespace sonnarius::midifile
