#pragma once
#include <string>

#include "launcher/app/app_state.h"
#include "launcher/app/machine.h"
#include "launcher/app/report_files.h"
#include "launcher/app/terminal.h"

// How a run of the launcher ends, decided in one place for every way it ends: the test's own end,
// the automation's close, the window's close button or Quit, a termination signal, the window
// destroyed by another program and the display lost. A test still running is cancelled and joined
// first, and its record completed from what it finished; a run whose report was asked for
// (--auto-save) writes it, marked incomplete where the test did not complete; an automated run
// that did not do its work ends with 1; and what happened is said on the terminal. Window thread,
// or the display library's handler once the display is gone (no window is touched here).
namespace sonnarius::app {

enum class RunEnd {
    automation,       // the automation closed the window: its work is done, or it said why not
    closed,           // the window's close button or Quit
    signal,           // a termination signal
    windowDestroyed,  // another program destroyed the window
    displayLost,      // the display's connection went
};

// The test's thread has ended (or is joined here): the record takes its result, its duration, the
// output the executor used and the power at the end, and the report is built from it. Cancelled
// where the procedure saw the cancel flag, or where the user's Cancel asked for it
// (`cancelledByUser`): an ending's own cancel counts only where it broke the test off.
void completeTestRecord(AppState& state, Machine& machine, bool cancelledByUser);

// The output the executor used, as the record keeps it: its audio interface, buffer and latency
// where it reported them. The test's thread, or the window's once that thread was joined.
void takeExecutorFigures(TestRecord& record, const procedure::RunExecutor& executor);

// Where a save of the asked report is noted (beside the settings; their folder made where it is
// the per-user one); empty where there are no settings.
std::filesystem::path reportSaveNote(const AppState& state);

// The report of the record as it is now and its JSON, saved to `target` (its pair moved in place
// under the note beside the settings); the save's files or what failed.
SavedReport saveRecordReport(AppState& state, const std::string& target);

// The report the automation was asked to save (--auto-save), saved now and noted as done, the
// report kept ready for an ending at once then written no more; a save that fails is the run's
// output that failed (said, and the run ends with 1).
SavedReport saveAskedReport(AppState& state);

// Ends the run `how`, once: a test still running is cancelled and joined and its record completed;
// the ending's words are said (`signal`: which one, 0 when not known); an automated run whose
// report was asked for and not yet saved saves the report of what was finished, or says that no
// test had started; an automated run whose work is not done (its test incomplete or cancelled, the
// report or the submission it was asked for not done) ends with exit code 1.
void endRun(AppState& state, Machine& machine, RunEnd how, int signal, const Terminal& terminal);

// The program's exit code, however the run ended (the window gone, or the display lost, where no
// window can go): 1 where an automated run did not do its work, an output it was asked for could not
// be written (platform::OutputFailures), the settings could not be saved, or an attended run's
// window was destroyed by another program or lost its display, storing nothing of it; else 0. An
// automated run that did its work ends with 0 whatever ends it on its result page.
int runExitCode(const AppState& state);

}  // namespace sonnarius::app
