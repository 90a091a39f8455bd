#pragma once
#include <cstddef>

#include "player/designer/live_remote_server.h"
#include "player/settings/organ_voicing.h"
#include "player/settings/voicing_updates.h"

// The design tool's live voicing taken into the design-tool layer of the organ's voicing. Main
// thread (the window timer's duties): it writes the voicing maps that thread owns.
namespace sonnarius::live {

// Commands taken per timer tick, so a burst from the design tool cannot stall the window.
inline constexpr std::size_t kLiveVoicingPerTick = 256;

// Takes up to `limit` voicing commands from the link. A reset drops every design-tool record and
// re-designs all pipes; a command for a pipe the organ's voicing knows replaces that pipe's
// organ record with the tool's pitch and the used perspectives' values (the overall level 0) and
// re-designs the pipe; any other pipe is counted and dropped. Counts in `voicing.designerLive`;
// returns the number of commands taken.
std::size_t drainLiveVoicingCommands(LiveRemoteServer& server, settings::OrganVoicing& voicing,
                                     settings::VoicingUpdater& updates, std::size_t limit = kLiveVoicingPerTick);

}  // namespace sonnarius::live
