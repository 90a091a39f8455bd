/*
 * Forwards the free logging functions to the StartLog of the installed ProcessServices. That log
 * is looked up on each call, so the services must be installed before the first line and stay
 * until the last.
 */
#include "player/base/start_log.h"

#include "common/installed.h"
#include "platform/ending_at_once.h"
#include "player/base/process_services.h"

namespace sonnarius::base {

StartLog& processStartLog() { return Installed<ProcessServices>::get().log; }

// A null message is logged as an empty line, since a string_view cannot be made from null.
void startLog(const char* message) { processStartLog().line(message != nullptr ? message : ""); }

void startLogString(const std::string& message) { processStartLog().line(message); }

void startLogError(const std::string& message) { processStartLog().error(message); }

void startLogSampleError(const std::wstring& message) { processStartLog().sampleError(message); }

StartupErrorState startupErrorState() { return processStartLog().errorState(); }

bool startupErrorFlag() { return processStartLog().failed(); }

LastWordsInStartLog::LastWordsInStartLog() {
    platform::copyLastWordsTo([](std::string_view line) {
        // Uses find, not get, so that an ending without installed services skips the log.
        if (ProcessServices* services = Installed<ProcessServices>::find()) services->log.line(std::string(line));
    });
}

LastWordsInStartLog::~LastWordsInStartLog() { platform::copyLastWordsTo(nullptr); }

}  // namespace sonnarius::base
