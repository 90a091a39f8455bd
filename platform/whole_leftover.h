#pragma once
#include <filesystem>

// Which files a stopped run left under a temporary name ("<name>.sn-XXXXXX.tmp", run_files.h) are a
// whole thing the user made, which no cleanup deletes. Recognised by the file's own bytes, so any
// later writer of the same target keeps it, whichever program that is. Per kind:
// - A recording (the player's take, a render's output): whole from its first block on, as its
//   header's sizes follow each flush of data; a run killed at any moment leaves a file whose RIFF
//   chunk ends within it (frames written after the last update of the sizes may follow it). One
//   that holds audio is kept; one without a frame is nothing anybody wants.
// - Bytes written whole from memory and then moved (documents, reports, tables, settings, a
//   screenshot, a secret): whole under the temporary name only between their flush and their
//   move, while the earlier file still stands in the target's place; nothing of the user's is lost
//   with them, as the command did not complete.
// - Files replaced together (the launcher's report and its data): their note says when all are
//   whole, and the next start puts them in place (finishFilesTogether), never the sweep.
// - A series' tables: a run's tables take their names as the run ends, the tables that sum the
//   runs with the first of them, and what an ending at once writes is kept ready
//   (platform/ready_output.h); left under a temporary name are only the tables of a run that had
//   not finished, or of a series killed before its first run ended: no result.
// - A folder (an organ, a container with its documents): whole only once swapped in; one left
//   beside is a build that did not finish, or the earlier set a finished swap displaced as its
//   command asked.
// - The startup cache and the launcher's test files: the programs' own, made again when needed.
namespace sonnarius::platform {

// True when `file` (a regular file, not followed through a link) is a RIFF WAVE file whose chunks
// all end within the file, with a format chunk and a data chunk that holds audio.
bool isWholeRecording(const std::filesystem::path& file);

}  // namespace sonnarius::platform
