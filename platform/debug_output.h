#pragma once
#include <string_view>

// The process-wide debugger output: non-fatal failures the user did not ask about. The installed
// platform::PlatformServices writes the texts to stderr unless it was made with a sink of its own
// (debug_sink.h). Any thread but the audio path's.
namespace sonnarius {

void debugOutput(std::string_view text);

}  // namespace sonnarius
