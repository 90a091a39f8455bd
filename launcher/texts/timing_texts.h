#pragma once
#include <string_view>

#include "launcher/texts/ui_texts.h"

// The texts of the audio-timing notes, in German and English beside the numbered table: the idle
// baseline (the audio path measured with nothing playing) and real-time scheduling, as the
// progress line, the setup page, the report and the result rows say them. Pure data: any thread.
namespace sonnarius::texts {

enum class TimingText : unsigned {
    limitedAtIdle,         // an engine figure's note in place of "measured"
    idleDropoutsProgress,  // {0} dropouts per minute, {1} frames
    baselineLabel,         // the report's line
    baselineClean,         // {0} seconds, {1} frames
    baselineDropouts,      // {0} dropouts, {1} seconds, {2} per minute, {3} frames
    baselineFailed,        // {0} the host's reason, {1} frames
    realtimeLabel,         // the report's line
    realtimeOn,            // yes
    realtimeOff,           // {0} why
    realtimeNoRights,      // why: the user's rights
    realtimeNoJackServer,  // why: the server's mode
    realtimeSetupNote,     // {0} why
    baselineStalled,       // {0} callbacks, {1} periods, {2} seconds, {3} frames
    baselineCutShort,      // {0} dropouts, {1} seconds played, {2} seconds asked, {3} why, {4} frames
    baselineLost,          // {0} why the host ended, {1} frames
    baselineNotStarted,    // {0} why the engine of the idle run did not start, {1} frames
    count,
};

std::string_view timingText(Language language, TimingText id);

}  // namespace sonnarius::texts
