/*
 * Turns raw MIDI channel messages into calls on a sink, and gives the sink that passes them to the
 * engine's ring. handleMidiMessage decides what a message means; RingMidiSink sends notes and
 * all-notes-off to the ring and struck keys to an optional tally. Both run on the input's thread
 * and so are marked as real-time functions, while the text helpers build strings and belong
 * elsewhere.
 */
#include "player/audio/midi_input.h"

#include "common/realtime.h"
#include "platform/clock.h"

namespace sonnarius::audio {

std::uint64_t midiClockMs() { return platform::bootTimeMs(); }

std::string midiEventText(const MidiInputEvent& event) {
    return "note=" + std::to_string(event.note) + " ch=" + std::to_string(event.channel) +
           " on=" + std::to_string(event.on);
}

void handleMidiMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint64_t timeMs,
                       MidiSink& sink) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    const std::uint8_t kind = status & 0xF0;
    const std::uint8_t channel = status & 0x0F;
    const std::uint8_t note = data1 & 0x7F;
    // Told before the range is checked: a struck note 20 reaches the tally though it makes no
    // event.
    if (kind == 0x90 && (data2 & 0x7F) > 0) sink.keyStruck(channel, note);
    if ((kind == 0x90 || kind == 0x80) && note >= kLowestMidiNote && note <= kHighestMidiNote) {
        MidiInputEvent event;
        event.note = note;
        event.channel = channel;
        // A note-on with velocity 0 is a release: status 0x91, data 60 and 0 gives note 60,
        // channel 1, on 0.
        event.on = kind == 0x90 && (data2 & 0x7F) > 0 ? 1 : 0;
        event.timeMs = timeMs;
        sink.noteEvent(event);
    } else if (kind == 0xB0 && (note == 120 || note == 123)) {
        // In a controller message the first data byte is the controller's number, so `note` is no
        // key here.
        sink.allNotesOff(channel);
    }
}

void RingMidiSink::noteEvent(const MidiInputEvent& event) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    ring_.pushKey(event.channel, event.note, event.on != 0, event.timeMs);
}

void RingMidiSink::keyStruck(std::uint8_t channel, std::uint8_t note) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    // The pointer is read without synchronisation, hence the rule to set it before the input
    // opens.
    if (tally_ != nullptr) tally_->struck(channel, note);
}

void RingMidiSink::allNotesOff(std::uint8_t channel) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    ring_.allNotesOff(channel);
}

std::string midiNoteName(int note) {
    static constexpr const char* kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    if (note < 0) return {};
    // Note 61 gives 5 here, a remainder of 1 and so "C#", and the octave shown is one less: "C#4
    // (MIDI 61)". Negative notes have left already, so the remainder stays within the table.
    const int octave = note / 12;
    // Appended piece by piece: the optimiser's overlap check misreads a chain of string sums here.
    std::string text = kNames[note - 12 * octave];
    if (octave >= 1) {
        text += std::to_string(octave - 1);
    } else {
        // Reached for notes 0 to 11 only, where the number is 1: note 5 becomes "F-1 (MIDI 5)".
        text += '-';
        text += std::to_string(1 - octave);
    }
    text += " (MIDI ";
    text += std::to_string(note);
    text += ')';
    return text;
}

}  // namespace sonnarius::audio
