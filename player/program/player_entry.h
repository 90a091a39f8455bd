#pragma once
#include <span>
#include <string>

#include "player/program/player_environment.h"

// The player's entry without a window: reads the command line, refuses what cannot run, loads the
// organ on the audio worker thread and reports. The owners of the layers below (foundation,
// organ, settings, sample reading, page cache, sample loading) are made and installed by the
// caller; the entry fills them.
namespace sonnarius::program {

// Exit code: 0 after a run (and for --help), 1 for a refusal, a failed load or a file of the run
// that could not be written (the start log, the start-up table, the benchmark tables: each named
// on stderr with why; an export mode's own table keeps its 3), 2 for a malformed command line
// (with the usage on stderr). Main thread.
int runPlayer(std::span<const std::string> args, PlayerEnvironment& environment);

}  // namespace sonnarius::program
