/*
 * Keeps, for a fixed set of tracks, how often each track holds each key, and beside it the sum
 * over the tracks, so whether a key is held takes a single lookup. Every change goes through apply
 * or clear, which move both tables together; the queries rely on each sum being the total of its
 * tracks' counters. keysLeftHeld plays a whole sequence through such counters and then reports
 * what stayed down.
 */
#include "player/midifile/key_counters.h"

#include <algorithm>

#include "common/realtime.h"

namespace sonnarius::midifile {

namespace {

// Must be asked before keyCell: a note below 36 would make the index wrap. Note 60 on channel 2
// has cell (60 - 36) x 16 + 2 = 386.
bool playableKey(std::uint8_t channel, std::uint8_t note) {
    return channel < kKeyChannels && note >= kLowestNote && note <= kHighestNote;
}

std::size_t keyCell(std::uint8_t channel, std::uint8_t note) { return keyCellOf(channel, note); }

}  // namespace

KeyCounters::KeyCounters(std::size_t tracks) : tracks_(tracks * kKeyCells, 0) {}

KeyCounters KeyCounters::of(const MidiSequence& sequence) {
    std::size_t tracks = 0;
    // Widened before adding 1, so track 65535 gives 65536 tracks and not 0. A sequence without
    // events gives no tracks, and apply then answers none.
    for (const MidiNoteEvent& e : sequence.events) tracks = std::max<std::size_t>(tracks, e.track + std::size_t{1});
    return KeyCounters(tracks);
}

KeyMove KeyCounters::apply(std::size_t track, std::uint8_t channel, std::uint8_t note, bool on) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    if (!playableKey(channel, note) || track >= tracks()) return KeyMove::none;
    const std::size_t cell = keyCell(channel, note);
    std::uint16_t& own = tracks_[track * kKeyCells + cell];
    std::uint32_t& sum = sums_[cell];
    if (on) {
        // At either bound neither table moves, which keeps the sum equal to its parts. Two tracks
        // pressing one key give pressed, then counted; their releases give counted, then released.
        if (own == 65535) return KeyMove::counted;
        ++own;
        return ++sum == 1 ? KeyMove::pressed : KeyMove::counted;
    }
    if (own == 0) return KeyMove::counted;
    --own;
    return --sum == 0 ? KeyMove::released : KeyMove::counted;
}

void KeyCounters::clear() noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    std::fill(tracks_.begin(), tracks_.end(), std::uint16_t{0});
    sums_.fill(0);
}

std::uint16_t KeyCounters::count(std::size_t track, std::uint8_t channel, std::uint8_t note) const noexcept {
    if (!playableKey(channel, note) || track >= tracks()) return 0;
    return tracks_[track * kKeyCells + keyCell(channel, note)];
}

bool KeyCounters::held(std::uint8_t channel, std::uint8_t note) const noexcept {
    return playableKey(channel, note) && sums_[keyCell(channel, note)] != 0;
}

std::uint16_t KeyCounters::heldCount(std::uint8_t channel, std::uint8_t note) const noexcept {
    if (!playableKey(channel, note)) return 0;
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(sums_[keyCell(channel, note)], 65535));
}

bool KeyCounters::heldOnAnyChannel(std::uint8_t note) const noexcept {
    for (std::uint8_t channel = 0; channel < kKeyChannels; ++channel)
        if (held(channel, note)) return true;
    return false;
}

void KeyCounters::copySums(std::span<std::uint16_t> out) const noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    // Values of `out` beyond the table's cells are left as they were.
    const std::size_t n = std::min(out.size(), kKeyCells);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint16_t>(std::min<std::uint32_t>(sums_[i], 65535));
}

std::vector<KeyLeftHeld> keysLeftHeld(const MidiSequence& sequence) {
    KeyCounters counters = KeyCounters::of(sequence);
    for (const MidiNoteEvent& e : sequence.events) counters.apply(e);
    std::vector<KeyLeftHeld> left;
    for (std::uint8_t channel = 0; channel < kKeyChannels; ++channel) {
        for (std::uint8_t note = kLowestNote; note <= kHighestNote; ++note) {
            if (!counters.held(channel, note)) continue;
            KeyLeftHeld key;
            key.channel = channel;
            key.note = note;
            for (std::size_t t = 0; t < counters.tracks(); ++t)
                if (counters.count(t, channel, note) != 0) key.tracks.push_back({static_cast<std::uint16_t>(t), 0, 0});
            left.push_back(std::move(key));
        }
    }
    if (left.empty()) return left;
    // What each of those tracks did with its key, counted once over the events.
    std::array<std::size_t, kKeyCells> leftAt;
    // The size of `left` marks a cell whose key was not left held; `left` must not grow from here
    // on.
    leftAt.fill(left.size());
    for (std::size_t i = 0; i < left.size(); ++i) leftAt[keyCell(left[i].channel, left[i].note)] = i;
    for (const MidiNoteEvent& e : sequence.events) {
        if (!playableKey(e.channel, e.note)) continue;
        const std::size_t i = leftAt[keyCell(e.channel, e.note)];
        if (i == left.size()) continue;
        // Counts events, not counter moves: a release that found the counter at 0 is included.
        for (KeyLeftHeld::Track& t : left[i].tracks)
            if (t.track == e.track) ++(e.on != 0 ? t.presses : t.releases);
    }
    return left;
}

}  // namespace sonnarius::midifile
