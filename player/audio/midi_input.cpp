#include "player/audio/midi_input.h"

#include "common/realtime.h"

namespace sonnarius::audio {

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
    if ((kind == 0x90 || kind == 0x80) && note >= kLowestMidiNote && note <= kHighestMidiNote) {
        MidiInputEvent event;
        event.note = note;
        event.channel = channel;
        event.on = kind == 0x90 && (data2 & 0x7F) > 0 ? 1 : 0;
        event.timeMs = timeMs;
        sink.noteEvent(event);
    } else if (kind == 0xB0 && (note == 120 || note == 123)) {
        sink.allNotesOff(channel);
    }
}

void MidiInputRing::noteEvent(const MidiInputEvent& event) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    const std::uint32_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) < kMidiRingEvents) {
        events_[head & (kMidiRingEvents - 1)] = event;
        head_.store(head + 1, std::memory_order_release);
    } else {
        droppedEvents_.fetch_add(1, std::memory_order_relaxed);
    }
    // The key table follows the keyboard even when the ring is full.
    keyState_[event.channel & 0x0F][event.note - kLowestMidiNote].store(event.on, std::memory_order_relaxed);
}

void MidiInputRing::allNotesOff(std::uint8_t channel) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    for (auto& key : keyState_[channel & 0x0F]) key.store(0, std::memory_order_relaxed);
    allNotesOff_.store(1, std::memory_order_release);
}

std::size_t MidiInputRing::drain(std::span<MidiInputEvent> out) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    const std::uint32_t head = head_.load(std::memory_order_acquire);
    std::uint32_t tail = tail_.load(std::memory_order_relaxed);
    std::size_t taken = 0;
    while (tail != head && taken < out.size()) {
        out[taken++] = events_[tail & (kMidiRingEvents - 1)];
        tail_.store(++tail, std::memory_order_release);
    }
    return taken;
}

bool MidiInputRing::keyDown(std::uint8_t channel, std::uint8_t note) const noexcept {
    if (channel >= kMidiChannels || note < kLowestMidiNote || note > kHighestMidiNote) return false;
    return keyState_[channel][note - kLowestMidiNote].load(std::memory_order_relaxed) != 0;
}

std::string midiNoteName(int note) {
    static constexpr const char* kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    if (note < 0) return {};
    const int octave = note / 12;
    const std::string octaveText = octave >= 1 ? std::to_string(octave - 1) : "-" + std::to_string(1 - octave);
    return std::string(kNames[note - 12 * octave]) + octaveText + " (MIDI " + std::to_string(note) + ")";
}

}  // namespace sonnarius::audio
