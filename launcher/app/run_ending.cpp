#include "launcher/app/run_ending.h"

#include <filesystem>
#include <system_error>

#include "launcher/app/json_payload.h"
#include "launcher/app/result_rows.h"
#include "launcher/app/submit_endpoint.h"
#include "launcher/app/text_report.h"
#include "common/installed.h"
#include "platform/output_failures.h"

namespace sonnarius::app {

void completeTestRecord(AppState& state, Machine& machine, bool cancelledByUser) {
    state.test.join();
    state.testRunning = false;
    TestRecord& record = state.record;
    record.result = state.test.result();
    record.durationS = state.test.durationSeconds();
    record.cancelled = record.result.cancelled || cancelledByUser;
    state.testCancelled = record.cancelled;
    if (state.executor) takeExecutorFigures(record, *state.executor);
    record.powerAtEnd = machine.probePower();
    record.powerAtEndKnown = true;
    state.reportText = buildReport(record);
    state.testEnded = true;
    // The test's own end is what an ending at once writes from now on, until the report is saved.
    if (state.readyReport.aimed())
        state.readyReport.offer(state.reportText, buildJsonPayload(record), reportHoldsTester(record));
}

void takeExecutorFigures(TestRecord& record, const procedure::RunExecutor& executor) {
    record.api = executor.audioApi();
    if (const std::uint32_t frames = executor.bufferFrames()) record.frames = frames;
    if (const std::int32_t latency = executor.latencyMs(); latency > 0)
        record.latencyMs = static_cast<std::uint32_t>(latency);
}

std::filesystem::path reportSaveNote(const AppState& state) {
    // The save is noted beside the settings (their folder made for the note where it is the
    // per-user one), so that the pair is one save's whatever stops the launcher.
    if (state.settingsPath.empty()) return {};
    std::filesystem::path note = reportSaveNotePath(state.settingsPath);
    std::error_code ec;
    if (state.settingsPath == settingsFilePath()) std::filesystem::create_directories(note.parent_path(), ec);
    return note;
}

SavedReport saveRecordReport(AppState& state, const std::string& target) {
    // The JSON is made from the record as it is now; the report text is the one the test's end built.
    return writeReportFiles(target, state.reportText, buildJsonPayload(state.record), reportHoldsTester(state.record),
                            reportSaveNote(state));
}

SavedReport saveAskedReport(AppState& state) {
    const std::string& target = state.options.autoSavePath;
    state.askedReportTried = true;
    // An ending at once that comes meanwhile waits for this save, and writes nothing after it.
    const SavedReport saved = state.readyReport.save([&state, &target] { return saveRecordReport(state, target); });
    state.askedReportSaved = saved.error.empty();
    if (!state.askedReportSaved) {
        // The run's output that failed: said now, named again at the end, and the run ends with 1.
        platform::reportOutputFailure(platform::outputName("report", target), saved.error);
        state.automationFailed = true;
    }
    return saved;
}

void endRun(AppState& state, Machine& machine, RunEnd how, int signal, const Terminal& terminal) {
    const LauncherOptions& o = state.options;
    // What ended it without the window's close stores nothing of the window (runExitCode).
    if (how == RunEnd::windowDestroyed) state.windowDestroyed = true;
    if (how == RunEnd::displayLost) state.displayLost = true;
    // A test still running is cancelled and joined (its executor stops the player and removes the
    // work folder); what it finished before is its record.
    const bool wasRunning = state.testRunning;
    if (wasRunning) {
        state.test.requestCancel();
        completeTestRecord(state, machine, false);
    }
    switch (how) {
        case RunEnd::signal:
            if (wasRunning)
                terminal.say(texts::TerminalText::cancelledBySignal, {texts::signalText(terminal.language(), signal)});
            break;
        case RunEnd::closed:
            // A person who closes an attended test has answered the question that asked.
            if (wasRunning && o.autoMode) terminal.say(texts::TerminalText::cancelledByClose);
            break;
        case RunEnd::windowDestroyed:
            terminal.say(wasRunning ? texts::TerminalText::windowDestroyedDuringTest
                                    : texts::TerminalText::windowDestroyed);
            break;
        case RunEnd::displayLost:
            terminal.say(wasRunning ? texts::TerminalText::cancelledByDisplay : texts::TerminalText::displayLost);
            break;
        case RunEnd::automation: break;
    }
    if (!o.autoMode) return;

    // A test the ending broke off did not run to its end: said as a test that ends so by itself.
    if (wasRunning)
        if (const std::string incomplete = incompleteTests(state.record); !incomplete.empty())
            terminal.say(texts::TerminalText::testIncomplete, {incomplete});
    // The report asked for keeps what the test finished, however the run ends; without a test
    // there is nothing to keep, and the earlier report at that place stays.
    if (!o.autoSavePath.empty() && !state.askedReportTried) {
        if (!state.testEnded) {
            terminal.say(texts::TerminalText::noTestNoReport, {o.autoSavePath});
        } else if (saveAskedReport(state).error.empty()) {
            terminal.say(texts::TerminalText::reportOfWhatFinished, {o.autoSavePath, reportJsonPath(o.autoSavePath)});
        }
    }
    // The automated run's work: a test that ran to its end, the report and the submission asked for.
    const bool complete = state.testEnded && incompleteTests(state.record).empty();
    const bool saved = o.autoSavePath.empty() || state.askedReportSaved;
    // Without an address (a simulated test given none) nothing is to be submitted.
    const bool submitted = !o.autoSubmit || state.submitSucceeded ||
                           submissionEndpoint(o, state.settings, state.simulationMode).empty();
    if (complete && saved && submitted) return;
    if (!state.automationFailed) {
        // Said once: a failure said before (a save, a refused start) is the reason already.
        if (how == RunEnd::signal) terminal.say(texts::TerminalText::signalBeforeComplete);
        if (how == RunEnd::closed) terminal.say(texts::TerminalText::closedBeforeComplete);
    }
    state.automationFailed = true;
}

int runExitCode(const AppState& state) {
    const bool unstored = !state.options.autoMode && (state.windowDestroyed || state.displayLost);
    const int code = state.automationFailed || state.settingsNotSaved || unstored ? 1 : 0;
    const platform::OutputFailures* outputs = Installed<platform::OutputFailures>::find();
    return outputs != nullptr ? outputs->exitCode(code) : code;
}

}  // namespace sonnarius::app
