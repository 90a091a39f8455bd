/*
 * Counts struck notes by fate in two ways: tallyScore walks a whole score, while LiveNoteTally
 * counts with atomics as notes arrive. Both take the fate from NoteRoutes and end in a NoteTally,
 * which also keeps the channels and keys behind the failures. A score's tally learns of undrawn
 * stops afterwards, through noStopDrawn(); the live one checks at each strike.
 */
#include "player/notes/note_tally.h"

#include <algorithm>

#include "common/realtime.h"
#include "player/midifile/key_counters.h"

namespace sonnarius::notes {

// Masks channel and note as fate() does, which keeps the array and bitset indexes in range.
// Raising the total together with one fate keeps `notes` equal to the sum of byFate.
void NoteTally::add(std::uint8_t channel, std::uint8_t note, NoteFate fate) {
    channel &= 15u;
    note &= 127u;
    ++notes;
    ++byFate[static_cast<std::size_t>(fate)];
    if (fate == NoteFate::noManual) unroutedChannels = static_cast<std::uint16_t>(unroutedChannels | (1u << channel));
    if (fate == NoteFate::outsideEveryCompass) outsideEvery.set(note);
    if (fate == NoteFate::outsideManualCompass) outsideOwn[channel].set(note);
}

// Moves the count instead of adding to the total, so unplayed() grows while reached() stays the
// same. A second call moves 0 and changes nothing.
void NoteTally::noStopDrawn() {
    byFate[static_cast<std::size_t>(NoteFate::noStop)] += count(NoteFate::plays);
    byFate[static_cast<std::size_t>(NoteFate::plays)] = 0;
}

NoteTally& NoteTally::operator+=(const NoteTally& other) {
    notes += other.notes;
    for (std::size_t f = 0; f < kNoteFates; ++f) byFate[f] += other.byFate[f];
    unroutedChannels = static_cast<std::uint16_t>(unroutedChannels | other.unroutedChannels);
    outsideEvery |= other.outsideEvery;
    for (std::size_t c = 0; c < kChannels; ++c) outsideOwn[c] |= other.outsideOwn[c];
    return *this;
}

NoteTally tallyScore(const midifile::MidiScore& score, const NoteRoutes& routes, double speed, double clipStartSeconds,
                     double clipEndSeconds) {
    NoteTally tally;
    const bool clipped = clipStartSeconds > 0.0 || clipEndSeconds > 0.0;
    // A clip plays the keys held at its start from there, struck again: they are its notes too,
    // held as the file holds keys (counters only for the tracks that have notes).
    std::size_t tracks = 0;
    if (clipped)
        for (const midifile::MidiScoreRecord& r : score.records)
            if (r.onKeyboard()) tracks = std::max<std::size_t>(tracks, r.track + std::size_t{1});
    midifile::KeyCounters held(tracks);
    // Without a clip start no record falls before the clip, so there is nothing held to strike.
    bool heldStruck = !(clipStartSeconds > 0.0);
    const auto strikeHeld = [&] {
        heldStruck = true;
        for (std::size_t t = 0; t < held.tracks(); ++t)
            for (std::uint8_t channel = 0; channel < midifile::kKeyChannels; ++channel)
                for (std::uint8_t note = midifile::kLowestNote; note <= midifile::kHighestNote; ++note)
                    for (std::uint16_t k = held.count(t, channel, note); k > 0; --k)
                        tally.add(channel, note, routes.fate(channel, note));
    };
    score.forEachTimed([&](const midifile::MidiScoreRecord& r, double micros) {
        if (r.isTempo) return;
        // forEachTimed gives times at speed 1: at speed 2 a note at 4,000,000 microseconds falls
        // at 2 s of output, the scale the clip is given in.
        const double seconds = micros / (speed * 1'000'000.0);
        if (seconds < clipStartSeconds) {
            // Follows presses and releases up to the clip without counting them. Keys outside
            // 36..96 are not followed, though a press of one inside the clip is still tallied
            // below.
            if (r.onKeyboard()) held.apply(r.track, r.channel, r.note, r.on != 0);
            return;
        }
        // Runs before the first note record at or past the start is handled, so a key released
        // exactly at the start still counts as held there.
        if (!heldStruck) strikeHeld();
        if (r.on == 0 || (clipEndSeconds > 0.0 && seconds >= clipEndSeconds)) return;
        tally.add(r.channel, r.note, routes.fate(r.channel, r.note));
    });
    // Reached when every note record lies before the clip start; keys still held then would
    // otherwise go uncounted.
    if (!heldStruck) strikeHeld();
    return tally;
}

// Two 64-bit words hold the 128 keys: note 70 is bit 6 of word 1.
void LiveNoteTally::setBit(KeyBits& bits, std::uint8_t note) noexcept {
    bits[note >> 6].fetch_or(std::uint64_t{1} << (note & 63u), std::memory_order_relaxed);
}

// The fate is fixed at the moment of the strike: drawing a stop later does not change notes
// already counted as noStop.
void LiveNoteTally::struck(std::uint8_t channel, std::uint8_t note) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    channel &= 15u;
    note &= 127u;
    NoteFate fate = routes_.fate(channel, note);
    if (fate == NoteFate::plays && !stopDrawn_.load(std::memory_order_relaxed)) fate = NoteFate::noStop;
    byFate_[static_cast<std::size_t>(fate)].fetch_add(1, std::memory_order_relaxed);
    if (fate == NoteFate::noManual)
        unrouted_.fetch_or(static_cast<std::uint16_t>(1u << channel), std::memory_order_relaxed);
    if (fate == NoteFate::outsideEveryCompass) setBit(every_, note);
    if (fate == NoteFate::outsideManualCompass) setBit(own_[channel], note);
}

// The loads are separate, so a strike under way may show in a count but not yet in the key sets,
// or the other way round.
NoteTally LiveNoteTally::snapshot() const {
    NoteTally tally;
    for (std::size_t f = 0; f < kNoteFates; ++f) tally.byFate[f] = byFate_[f].load(std::memory_order_relaxed);
    // The total as the sum of its parts, whatever the input thread added between the loads.
    for (const std::uint64_t n : tally.byFate) tally.notes += n;
    tally.unroutedChannels = unrouted_.load(std::memory_order_relaxed);
    const auto keys = [](const KeyBits& bits) {
        std::bitset<kKeys> set;
        for (std::size_t k = 0; k < kKeys; ++k)
            if ((bits[k >> 6].load(std::memory_order_relaxed) >> (k & 63u)) & 1u) set.set(k);
        return set;
    };
    tally.outsideEvery = keys(every_);
    for (std::size_t c = 0; c < kChannels; ++c) tally.outsideOwn[c] = keys(own_[c]);
    return tally;
}

}  // namespace sonnarius::notes
