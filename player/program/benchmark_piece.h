#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "player/midifile/midi_file.h"
#include "player/notes/note_verdict.h"
#include "player/program/run_options.h"

// The benchmark's MIDI file (midionly with midibench=) as the start judges it before any sample
// loads: a damaged file, a cut or a speed that leaves nothing to play, and notes the organ cannot
// play are said then, not after the organ has loaded. Pure but for the file's read.
namespace sonnarius::program {

// Why the piece, timed at `speed` and cut to [start, end) seconds of output time (midistart=,
// midiend=; end <= 0: none), has no note to play at `sampleRate`; empty when it has one. Names the
// file and what the options did: a start past the piece's end, or a cut the notes fall outside of
// at that speed, after `lead` (the program's name for its piece).
std::string silentPieceReason(const midifile::MidiScore& score, double speed, double startSeconds, double endSeconds,
                              std::int32_t sampleRate, std::string_view lead = "MIDI benchmark: ");

// The verdict on the piece's notes as the run routes them (`routes`, from midimap= resolved): the
// notes the organ cannot play counted by reason, refused when none reaches a manual. The whole
// piece is judged first, then the cut the options make (naming it); a cut without a note is left to
// silentPieceReason (nothing said here). Without a stop drawn (`stopDrawn` false) the notes that
// reach a manual are counted as sounding no pipe.
notes::NoteVerdict pieceNotesVerdict(const midifile::MidiScore& score, const notes::NoteRoutes& routes,
                                     const RunOptions& options, bool stopDrawn = true);

// The piece as a run plays it, judged before anything loads at the rate known then (`sampleRate`):
// timed at the options' speed= and cut by their midistart= and midiend=, the checks of the
// player's benchmark in its order and words, `lead` naming the program's piece. The player's
// midionly start and sntool render --midi judge their pieces through this.
struct PieceJudgement {
    notes::NoteVerdict verdict;  // the notes it cannot play (refused: none reaches a manual)
    notes::NoteTally played;     // the notes the run plays: the cut's with a cut
    std::string refusal;         // why it plays nothing or lasts too long; empty when it plays
    std::string held;            // the keys it leaves held at its end, said as a warning; empty: none
};
PieceJudgement judgePiece(const midifile::MidiScore& score, const notes::NoteRoutes& routes, const RunOptions& options,
                          std::int32_t sampleRate, std::string_view lead);

}  // namespace sonnarius::program
