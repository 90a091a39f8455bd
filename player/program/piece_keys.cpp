/*
 * Steps a cursor through the piece's events and turns them into held-key counts, the playback
 * table and logic commits. The loop stops at the first event past the asked frame, so it relies on
 * events in frame order. PieceSchedule drives it within a block and tells the caller where the
 * next stop lies.
 */
#include "player/program/piece_keys.h"

#include "common/realtime.h"
#include "platform/clock.h"

namespace sonnarius::program {

PieceKeys::PieceKeys(const midifile::MidiSequence& piece)
    : piece_(piece), counters_(midifile::KeyCounters::of(piece)) {}

void PieceKeys::restart(logic::KeySources* keys) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    counters_.clear();
    cursor_ = 0;
    if (keys != nullptr) keys->playbackCounts.fill(0);
}

PieceKeys::Played PieceKeys::playUntil(std::uint64_t frame, logic::KeySources* keys,
                                       logic::LogicBridge* bridge) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    Played played;
    const auto& events = piece_.events;
    while (cursor_ < events.size() && events[cursor_].frame <= frame) {
        const midifile::MidiNoteEvent& e = events[cursor_++];
        ++(e.on != 0 ? played.noteOns : played.noteOffs);
        // The event is already counted as played here, even if it moves no key.
        if (counters_.apply(e) == midifile::KeyMove::none || keys == nullptr) continue;
        keys->playbackCounts[midifile::keyCellOf(e.channel, e.note)] = counters_.heldCount(e.channel, e.note);
        if (bridge == nullptr) continue;
        // One commit per event, as the logic would see the keys one by one: a key pressed and let
        // go at one frame still sounds its pipes' start and release.
        const std::uint64_t begin = platform::steadyNs();
        bridge->commit();
        played.logicNs += platform::steadyNs() - begin;
    }
    return played;
}

std::optional<std::uint64_t> PieceKeys::nextFrame() const noexcept {
    if (cursor_ >= piece_.events.size()) return std::nullopt;
    return piece_.events[cursor_].frame;
}

std::uint64_t PieceSchedule::applyDue(std::uint64_t position, std::uint64_t frames) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    keys_.playUntil(blockStart_ + position, &table_, &bridge_);
    const std::optional<std::uint64_t> next = keys_.nextFrame();
    if (!next || *next >= blockStart_ + frames) return frames;
    // Events up to blockStart_ + position have been played, so the result lies past position: a
    // block at 1000 with the next event at 1200 returns 200. An event at the next block's first
    // frame is left to that block.
    return *next - blockStart_;
}

}  // namespace sonnarius::program
