#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "player/engine/block/midi_input_ring.h"
#include "player/notes/note_tally.h"

// Key events from a MIDI keyboard: the rule that turns channel messages into note events, the
// sink the inputs deliver to, and the ring the block coordinator drains.
namespace sonnarius::audio {

inline constexpr std::uint8_t kLowestMidiNote = engine::block::kMidiLowNote;
inline constexpr std::uint8_t kHighestMidiNote = engine::block::kMidiHighNote;

// The engine's ring entry: the velocity is not kept.
using MidiInputEvent = engine::block::MidiInputEvent;

// Milliseconds since boot: the clock MIDI events are stamped with and the block ages them by
// (EngineBlockSource reads it for each block).
std::uint64_t midiClockMs();

// "note=60 ch=0 on=1"
std::string midiEventText(const MidiInputEvent& event);

// Where an input delivers; called on the input's own thread (a real-time thread for JACK), so
// an implementation allocates nothing and takes no lock.
class MidiSink {
public:
    virtual ~MidiSink() = default;
    // A note of the playable range went down or up.
    virtual void noteEvent(const MidiInputEvent& event) noexcept = 0;
    // Any key 0..127 was struck (a note-on above velocity 0), before the range is judged: what the
    // organ cannot play is counted here. A sink in front of another passes it on.
    virtual void keyStruck(std::uint8_t channel, std::uint8_t note) noexcept = 0;
    // Controller 120 (all sound off) or 123 (all notes off) on `channel`.
    virtual void allNotesOff(std::uint8_t channel) noexcept = 0;
};

// The rule of the input callback for one channel message: every struck key is told (keyStruck),
// notes 36 … 96 of note-on/note-off become events stamped `timeMs`; controllers 120 and 123
// silence their channel; everything else (the sustain pedal CC64, program and bank changes) is
// ignored.
void handleMidiMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint64_t timeMs,
                       MidiSink& sink) noexcept;

// Delivers an input's key events into the engine's ring, which the block coordinator drains and
// whose table of held keys the windows read (a release the full ring cannot take is still
// delivered: the ring owes it).
class RingMidiSink final : public MidiSink {
public:
    explicit RingMidiSink(engine::block::MidiInputRing& ring) : ring_(ring) {}
    // Where struck keys are counted: set before the input opens (null: not counted).
    void countInto(notes::LiveNoteTally* tally) { tally_ = tally; }
    void noteEvent(const MidiInputEvent& event) noexcept override;
    void keyStruck(std::uint8_t channel, std::uint8_t note) noexcept override;
    void allNotesOff(std::uint8_t channel) noexcept override;

private:
    engine::block::MidiInputRing& ring_;
    notes::LiveNoteTally* tally_ = nullptr;
};

// "C4 (MIDI 60)": the note's name and octave as the sample loader's errors name it; empty for a
// negative note.
std::string midiNoteName(int note);

}  // namespace sonnarius::audio
