#pragma once
#include <string>

#include "player/base/start_log_file.h"

// The process's start-up log: the StartLog (start_log_file.h) of the installed ProcessServices.
// Loader threads only, as StartLog's own calls.
namespace sonnarius::base {

// The start-up log of the installed ProcessServices.
StartLog& processStartLog();

void startLog(const char* message);
void startLogString(const std::string& message);
void startLogError(const std::string& message);
void startLogSampleError(const std::wstring& message);

// startupErrorFlag and lastStartupError of processStartLog(), read together under its mutex
// (the main window's status line shows "STARTUP FAILED: " + lastError while failed is set).
StartupErrorState startupErrorState();
bool startupErrorFlag();

// While it lives (made after the owners, gone before them), an ending at once (a second signal)
// writes its lines into the start log as well as on standard error.
class LastWordsInStartLog {
public:
    LastWordsInStartLog();
    ~LastWordsInStartLog();
    LastWordsInStartLog(const LastWordsInStartLog&) = delete;
    LastWordsInStartLog& operator=(const LastWordsInStartLog&) = delete;
};

}  // namespace sonnarius::base
