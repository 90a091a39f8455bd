#pragma once
#include <string>

#include "player/organ/organ.h"
#include "player/program/run_options.h"
#include "player/program/sampled_tremulants.h"

// The organ a run plays, as the player's entry and sntool render take it on the main thread
// before anything loads: the project, its document's text and its sampled tremulants, then the
// run's settings bound to it.
namespace sonnarius::program {

struct OrganOfRun {
    const organ::Organ* organ = nullptr;  // the installed current organ
    std::string document;                 // organ.json's text (the mounted container's copy first)
    SampledTremulants tremulants;
};

// Reads organ.json (the mounted container's copy first), installs it as the current organ and
// reads its sampled tremulants; throws with the reader's message, which names the file. Main
// thread.
OrganOfRun readOrganOfRun(const std::string& path);

// Binds the run to the organ: the MIDI channels' manuals (resolveMidiRouting), then the organ's
// preferences, tuning, voicing and mixer (startOrganSettings). When midimap= names a manual the
// organ does not have, nothing is bound and the message says which pair (resolveMidiRouting);
// empty otherwise. Main thread.
std::string bindOrganSettings(const OrganOfRun& organ, RunOptions& options);

}  // namespace sonnarius::program
