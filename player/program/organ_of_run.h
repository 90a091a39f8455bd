#pragma once
#include <memory>
#include <stdexcept>
#include <string>

#include "player/logic/logic_runtime.h"
#include "player/organ/organ.h"
#include "player/program/run_options.h"
#include "player/program/sampled_tremulants.h"

// The organ a run plays, as the player's entry and sntool render take it on the main thread
// before anything loads: the project, its document's text and its sampled tremulants, then the
// run's settings bound to it.
namespace sonnarius::program {

// What a run reads of its documents is read once, before any sample loads, and kept here: the
// loading, the engine's assembly and the organ's settings take the texts from here and never read
// the files again, so that a file changed or spoilt meanwhile cannot give them another organ than
// the one that was checked.
struct OrganOfRun {
    const organ::Organ* organ = nullptr;  // the installed current organ
    std::string document;                 // organ.json's text (the mounted container's copy first)
    SampledTremulants tremulants;
    std::string logic;  // logic.json's text, once readLogicOfRun has read and checked it
};

// Reads organ.json once (the mounted container's copy first), installs the organ it holds as the
// current organ and reads its sampled tremulants; throws with the reader's message, which names
// the file. Main thread.
OrganOfRun readOrganOfRun(const std::string& path);

// The logic document's bytes: the mounted container's copy, else the file, read as every document
// is (never waiting on it, a regular file of bounded size, UTF-8 text without a NUL). Throws
// "Cannot open logicjson file: <path>" with why after it.
std::string readLogicDocument(const std::string& path);

// A logic document that does not fit the organ: what() is "<file>: <what>".
struct LogicDoesNotFit : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads the logic document (the mounted container's copy first) into `organ.logic` and checks it
// as the engine will wire it, before any sample loads: compiled and bound to the organ's ranks, a
// pipe it plays, a property for every stop, coupler and key, and the sampled tremulants' switches.
// Throws "Cannot open logicjson file: <file> <why>" when it cannot be read (a FIFO, UTF-16 text, a
// NUL byte) and LogicDoesNotFit when it does not fit the organ ("logic.json cannot be compiled:
// ..."). What fails here fails the same way once the samples have loaded, which bind the logic to
// the ranks that loaded only. Returns the logic as the check compiled it, bound to every rank:
// what the registration aids' profiles are checked against before loading (the caller may drop
// it). Main thread.
std::unique_ptr<logic::LogicRuntime> readLogicOfRun(OrganOfRun& organ, const std::string& path);

// Binds the run to the organ: the MIDI channels' manuals (resolveMidiRouting), then the organ's
// preferences, tuning, voicing and mixer (startOrganSettings). When midimap= names a manual the
// organ does not have, nothing is bound and the message says which pair (resolveMidiRouting);
// empty otherwise. Main thread.
std::string bindOrganSettings(const OrganOfRun& organ, RunOptions& options);

}  // namespace sonnarius::program
