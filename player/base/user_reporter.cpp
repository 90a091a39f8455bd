#include "player/base/user_reporter.h"

#include <string>

#include "platform/debug_output.h"

namespace sonnarius::base {

void DebugOutputReporter::showError(std::string_view caption, std::string_view text) {
    debugOutput(std::string(caption) + ": " + std::string(text) + "\n");
}

void DebugOutputReporter::showStatus(std::string_view text) { debugOutput(std::string(text) + "\n"); }

}  // namespace sonnarius::base
