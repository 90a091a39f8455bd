#pragma once
#include <string>

#include "player/notes/note_routes.h"
#include "player/organ/organ.h"
#include "player/program/run_options.h"

// Which manual each MIDI channel plays, settled once the organ is read (audio worker thread, before
// the engine is built).
namespace sonnarius::program {

// The default manual (2 when the organ has it, else the lowest) maps MIDI channel 1 when no
// channel is mapped, and replaces a midimanual= the organ lacks. When midimap= names a manual the
// organ does not have, the message naming the first such pair and the organ's manuals (the start
// ends with the "Organ definition" box); empty otherwise.
std::string resolveMidiRouting(const organ::Organ& organ, RunOptions& options);

// What each channel's notes reach on the organ, midimap= resolved (resolveMidiRouting): the table
// that judges the run's piece and counts what its MIDI input cannot play.
notes::NoteRoutes noteRoutesOf(const organ::Organ& organ, const RunOptions& options);

}  // namespace sonnarius::program
