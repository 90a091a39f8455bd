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

// The live input's summary line: "midi notes: 40, of which 3 could not play: <reasons>", or
// "midi notes: 40" when each played.
std::string liveNotesLine(const NoteTally& tally, const NoteRoutes& routes);

}  // namespace sonnarius::notes
