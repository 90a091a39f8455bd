#pragma once
#include <string>
#include <string_view>

#include "player/notes/note_routes.h"
#include "player/notes/note_tally.h"

// The words every program says of the notes it cannot play, and the rule on them: a piece of which
// no note reaches a manual is refused (a failed job, exit code 1, said before anything loads where
// the program can); one with some such notes plays and says them as a warning.
namespace sonnarius::notes {

// What is said, with the reason words an organist can act on.
inline constexpr const char* kNoStopDrawn = "no stop is drawn: no pipe sounds, only the organ's noises";

struct NoteVerdict {
    std::string text;      // empty when every note plays
    bool refused = false;  // no note reaches a manual: the piece plays nothing
};

// "<subject>: 3 of its 6 notes cannot play: 2 on MIDI channel 10 reach no manual (midimap= maps
// channel 1); 1 lies outside every manual's compass 36..96 (key 100)", then "; the piece plays
// nothing" when no note reaches a manual; "<subject>: it has no notes; the piece plays nothing" for
// one without a note.
NoteVerdict judgeNotes(std::string_view subject, const NoteTally& tally, const NoteRoutes& routes);

// The reasons alone, joined by "; " (empty when every note played).
std::string unplayedReasons(const NoteTally& tally, const NoteRoutes& routes);

// What a piece leaves held at its end because a track pressed a key more often than it released
// it, said for each such key of `played` (the events a run plays, a cut's included): "<subject>:
// key 60 on channel 1 still held at the end: track 0 pressed it 2 times and released it 1 time",
// the keys joined by "; " (the first eight, then how many more); empty when it leaves none.
std::string keysLeftHeldText(std::string_view subject, const midifile::MidiSequence& played);

// The live input's summary line: "midi notes: 40, of which 3 could not play: <reasons>", or
// "midi notes: 40" when each played.
std::string liveNotesLine(const NoteTally& tally, const NoteRoutes& routes);

}  // namespace sonnarius::notes
