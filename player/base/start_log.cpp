#include "player/base/start_log.h"

#include "common/installed.h"
#include "player/base/process_services.h"

namespace sonnarius::base {

StartLog& processStartLog() { return Installed<ProcessServices>::get().log; }

void startLog(const char* message) { processStartLog().line(message != nullptr ? message : ""); }

void startLogString(const std::string& message) { processStartLog().line(message); }

void startLogError(const std::string& message) { processStartLog().error(message); }

void startLogSampleError(const std::wstring& message) { processStartLog().sampleError(message); }

StartupErrorState startupErrorState() { return processStartLog().errorState(); }

bool startupErrorFlag() { return processStartLog().failed(); }

}  // namespace sonnarius::base
