#pragma once
#include <array>
#include <cstdint>
#include <string>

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
// at that speed.
std::string silentPieceReason(const midifile::MidiScore& score, double speed, double startSeconds, double endSeconds,
                              std::int32_t sampleRate);

// The verdict on the piece's notes as the run routes them (`routes`, from midimap= resolved): the
// notes the organ cannot play counted by reason, refused when none reaches a manual. The whole
// piece is judged first, then the cut the options make (naming it); a cut without a note is left to
// silentPieceReason (nothing said here). Without a stop drawn (`stopDrawn` false) the notes that
// reach a manual are counted as sounding no pipe.
notes::NoteVerdict pieceNotesVerdict(const midifile::MidiScore& score, const notes::NoteRoutes& routes,
                                     const RunOptions& options, bool stopDrawn = true);

}  // namespace sonnarius::program
