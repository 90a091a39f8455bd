#pragma once
#include <string>
#include <string_view>

#include "launcher/texts/ui_texts.h"

// What the launcher says on its terminal (standard error) once its command line is read, in German
// and English beside the numbered table: a line is in the window's language, whole. What another
// layer words in English (an output's failure, a file it refused) is given through the reasons'
// table (reason_texts.h) inside these lines. Pure data: any thread.
namespace sonnarius::texts {

enum class TerminalText : unsigned {
    selfCheckNothingEmbedded,  // the self-check of a build without the player, the piece and the pack
    selfCheckFailed,           // {0} why, {1} its report
    outputIsKept,              // {0} the option, {1} its file, {2} the kept file, {3} who keeps it
    outputIsRead,              // {0} the option, {1} its file, {2} the file the run reads
    screenshotIsKept,          // {0} the screenshot, {1} the kept file, {2} who keeps it
    screenshotIsRead,          // {0} the screenshot, {1} the file the run reads
    settingsFolderMissing,     // {0} the settings file, {1} its folder
    settingsFolderNotAFolder,  // {0}, {1}
    settingsNotAFile,          // {0} the settings file, {1} what it is
    outputRefused,             // {0} the option naming an output, {1} why its write would refuse it
    windowNotOpened,           // {0} the toolkit's reason
    simulationWithoutPlayer,   // a build without the player tests over the simulation
    testCannotStart,           // {0} why
    testIncomplete,            // {0} which tests did not run and why
    resultsNotAccepted,        // {0} the server's answer
    resultsNotSent,            // {0} why the submission did not start
    cancelledBySignal,         // {0} the signal: a running test cancelled by it
    cancelledByClose,          // a running test cancelled by the window's close
    cancelledByDisplay,        // a running test cancelled as the display went
    displayLost,               // the display went, no test running
    windowDestroyed,           // another program destroyed the window, no test running
    windowDestroyedDuringTest,
    signalBeforeComplete,      // an automated run a signal ended before its work was done
    closedBeforeComplete,      // an automated run closed before its work was done
    reportOfWhatFinished,      // {0} the report, {1} its JSON: written as the run ended
    noTestNoReport,            // {0} the report asked for: no test had started
    selfCheckEndedBySignal,    // {0} the signal, {1} the self-check's report
    listEndedBySignal,         // {0} the signal, {1} the device list not written
    count,
};

std::string_view terminalText(Language language, TerminalText id);

// "signal 15 (Terminated)", "Signal 15 (Beenden)": a termination signal as a line names it; the
// number alone where the signal has no name in `language`.
std::string signalText(Language language, int signal);

}  // namespace sonnarius::texts
