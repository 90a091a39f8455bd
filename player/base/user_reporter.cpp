#include "player/base/user_reporter.h"

#include <string>

#include "common/installed.h"
#include "platform/debug_sink.h"
#include "player/base/process_services.h"

namespace sonnarius::base {

void DebugOutputReporter::showError(std::string_view caption, std::string_view text) {
    debugOutput(std::string(caption) + ": " + std::string(text) + "\n");
}

void DebugOutputReporter::showStatus(std::string_view text) { debugOutput(std::string(text) + "\n"); }

UserReporter& userReporter() { return Installed<ProcessServices>::get().reporter(); }

}  // namespace sonnarius::base
