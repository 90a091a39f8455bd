#pragma once
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/app/engine_support.h"
#include "launcher/app/launcher_options.h"
#include "launcher/app/terminal.h"
#include "launcher/procedure/clock.h"
#include "platform/termination_signals.h"

// The launcher's entry: reads the command line, serves the two modes that end at once (the
// self-check of the embedded player, the device list), loads the settings, probes the machine and
// runs the wizard until its window closes. Main thread.
namespace sonnarius::app {

struct LauncherEnvironment {
    EngineSupport* engine = nullptr;     // none: the build carries no player; tests are simulated
    std::filesystem::path programPath;   // the drive the first description is of
    std::FILE* out = Terminal::standardOutput();  // the help text
    std::FILE* err = Terminal::standardError();   // the terminal's lines (terminal.h)
    procedure::Clock* simulationClock = nullptr;  // none: real time
    platform::TerminationSignals* signals = nullptr;  // main's, taking the signals from its first moment
};

// The exit code: 0 done, 1 a failed job (a file that cannot be written, no display), 2 a malformed
// command line (with the usage).
int runLauncher(const std::vector<std::string>& args, const LauncherEnvironment& environment);

// 0 (German) when the locale's language is German (LC_ALL, LC_MESSAGES, LANG in that order), else 1.
std::int32_t defaultLanguage();

// The language of the window, and so of the toolkit's own buttons and dialogs in it: --lang's,
// else the locale's.
std::int32_t windowLanguage(const LauncherOptions& options);

}  // namespace sonnarius::app
