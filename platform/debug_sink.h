#pragma once
#include <functional>
#include <string_view>

// The process-wide debugger output: non-fatal failures the user did not ask about.
// Writes to stderr unless a test installs its own sink. Not for the audio path.
namespace sonnarius {

void debugOutput(std::string_view text);

using DebugSink = std::function<void(std::string_view)>;
// Replaces the sink (an empty function restores stderr); returns the previous one.
DebugSink setDebugSink(DebugSink sink);

}  // namespace sonnarius
