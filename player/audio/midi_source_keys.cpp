/*
 * Keeps, for each source and channel, a 64-bit word of held keys, and uses it to decide when a key
 * of the merged input really goes up. SourceTrackingSink passes each press on and records it, but
 * passes a release on only when no row of the table holds the key any more. A source that departs
 * is handled by leave(), which clears its rows and sends the missing releases itself. Keys outside
 * the table's range are not tracked, and their events pass through.
 */
#include "player/audio/midi_source_keys.h"

#include <bit>

#include "common/realtime.h"

namespace sonnarius::audio {

namespace {
bool playable(std::uint8_t channel, std::uint8_t note) {
    return channel < engine::block::kMidiRingChannels && note >= kLowestMidiNote && note <= kHighestMidiNote;
}
// The lowest playable note is bit 0. The shift is defined only for 0 to 63, so playable() must
// have accepted the note first.
std::uint64_t keyBit(std::uint8_t note) { return std::uint64_t{1} << (note - kLowestMidiNote); }
}  // namespace

void MidiSourceKeys::press(std::uint8_t source, std::uint8_t channel, std::uint8_t note) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    if (source > kMergedSources || !playable(channel, note)) return;
    keys_[source][channel] |= keyBit(note);
}

bool MidiSourceKeys::release(std::uint8_t source, std::uint8_t channel, std::uint8_t note) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    // press() ignored such a key, so nothing can hold it: true lets its release travel on just as
    // its press did.
    if (source > kMergedSources || !playable(channel, note)) return true;
    const std::uint64_t bit = keyBit(note);
    if (source != kMergedSources) {
        // Its press may have come through the shared input too, or only there, before it was told
        // apart: that hold is its own as well.
        keys_[source][channel] &= ~bit;
        keys_[kMergedSources][channel] &= ~bit;
    } else if ((keys_[kMergedSources][channel] & bit) != 0) {
        // Only the merged hold goes; if a told-apart source holds the same key, the scan below
        // finds it and returns false.
        keys_[kMergedSources][channel] &= ~bit;
    } else {
        // Whoever sent it cannot be told: no source may keep the key hanging.
        for (Row& row : keys_) row[channel] &= ~bit;
    }
    for (const Row& row : keys_)
        if ((row[channel] & bit) != 0) return false;
    return true;
}

// Clears the merged row too; a bit left behind would make a later leave() release a key that is
// already up.
void MidiSourceKeys::releaseChannel(std::uint8_t channel) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    if (channel >= engine::block::kMidiRingChannels) return;
    for (Row& row : keys_) row[channel] = 0;
}

bool MidiSourceKeys::holds(std::uint8_t source, std::uint8_t channel, std::uint8_t note) const noexcept {
    return source <= kMergedSources && playable(channel, note) && (keys_[source][channel] & keyBit(note)) != 0;
}

MidiKeysReleased MidiSourceKeys::leave(MidiSourceMask leaving, std::uint64_t timeMs, MidiSink& sink) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    MidiKeysReleased released;
    for (std::uint8_t channel = 0; channel < engine::block::kMidiRingChannels; ++channel) {
        std::uint64_t left = 0, leftOwn = 0, staying = 0;
        for (std::size_t source = 0; source < keys_.size(); ++source) {
            std::uint64_t& row = keys_[source][channel];
            if ((leaving & midiSourceBit(static_cast<std::uint8_t>(source))) != 0) {
                left |= row;
                // A key held by both a leaving source and the merged group thus counts once, as
                // own.
                if (source != kMergedSources) leftOwn |= row;
                row = 0;
            } else {
                staying |= row;
            }
        }
        // If source 2 leaves holding 60 and 64 while source 5 holds 64, only 60 goes up.
        const std::uint64_t up = left & ~staying;
        released.own += static_cast<std::size_t>(std::popcount(up & leftOwn));
        released.shared += static_cast<std::size_t>(std::popcount(up & ~leftOwn));
        // Each round clears the lowest set bit, so a channel's keys go up from the lowest note.
        for (std::uint64_t rest = up; rest != 0; rest &= rest - 1) {
            MidiInputEvent event;
            event.note = static_cast<std::uint8_t>(kLowestMidiNote + std::countr_zero(rest));
            event.channel = channel;
            event.on = 0;
            event.timeMs = timeMs;
            sink.noteEvent(event);
        }
    }
    return released;
}

void SourceTrackingSink::noteEvent(const MidiInputEvent& event) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    // A press goes on even when another source already holds the key; only releases are filtered.
    if (event.on != 0) {
        keys_.press(source_, event.channel, event.note);
    } else if (!keys_.release(source_, event.channel, event.note)) {
        return;  // another source still holds the key
    }
    next_.noteEvent(event);
}

void SourceTrackingSink::allNotesOff(std::uint8_t channel) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    keys_.releaseChannel(channel);
    next_.allNotesOff(channel);
}

}  // namespace sonnarius::audio
