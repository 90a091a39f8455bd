// The result page's actions: saving the report with its JSON, and submitting the results on a
// thread of their own with the reply shown when it arrives.
#include <chrono>

#include "launcher/app/json_payload.h"
#include "launcher/app/report_files.h"
#include "launcher/app/submit_endpoint.h"
#include "launcher/app/wizard_frame.h"
#include "launcher/texts/reason_texts.h"
#include "launcher/texts/text_format.h"
#include "launcher/texts/ui_texts.h"
#include "platform/output_failures.h"

namespace sonnarius::app {

using texts::formatText;
using texts::tr;

bool WizardFrame::saveReport(const std::string& path) {
    const std::int32_t lang = state_.language;
    std::string target = path;
    if (target.empty()) {
        const auto chosen = services_.prompter->askSavePath(
            std::string(tr(lang, 36)), proposedReportName(std::chrono::system_clock::now()), std::string(tr(lang, 69)),
            "*.txt");
        if (!chosen || chosen->empty()) return false;
        target = *chosen;
    }
    // The JSON is made from the record as it is now; the report text is the one the test's end built.
    const bool holdsTester = !state_.record.testerName.empty() || !state_.record.testerEmail.empty();
    // The save is noted beside the settings (their folder made for the note where it is the
    // per-user one), so that the pair is one save's whatever stops the launcher.
    std::filesystem::path note;
    if (!state_.settingsPath.empty()) {
        note = reportSaveNotePath(state_.settingsPath);
        std::error_code ec;
        if (state_.settingsPath == settingsFilePath()) std::filesystem::create_directories(note.parent_path(), ec);
    }
    const SavedReport saved =
        writeReportFiles(target, state_.reportText, buildJsonPayload(state_.record), holdsTester, note);
    if (!saved.error.empty()) {
        showResultStatus(std::string(tr(lang, 71)) + " (" + texts::localizeReason(saved.error, lang) + ")");
        // Asked for on the command line, it is the run's output that failed; one the person chose
        // is shown on the page, where they may save it elsewhere.
        if (state_.options.autoMode) platform::reportOutputFailure(platform::outputName("report", target), saved.error);
        return false;
    }
    showResultStatus(formatText(tr(lang, 70), {target, saved.jsonPath}));
    return true;
}

bool WizardFrame::submitResults(bool confirm) {
    const std::int32_t lang = state_.language;
    const std::string endpoint = submissionEndpoint(state_.options, state_.settings, state_.simulationMode);
    if (endpoint.empty() || state_.submitting) return false;
    if (confirm) {
        const TestRecord& r = state_.record;
        const unsigned addition = !r.testerName.empty() && !r.testerEmail.empty() ? 88
                                  : !r.testerName.empty()                         ? 74
                                  : !r.testerEmail.empty()                        ? 87
                                                                                  : texts::kTextCount;
        const SubmitAddress address = checkSubmitUrl(endpoint);
        const std::string text = formatText(
            tr(lang, 73), {address.host.empty() ? endpoint : address.host, std::string(tr(lang, addition))});
        if (!services_.prompter->askYesNo(std::string(tr(lang, 36)), text, PromptIcon::Question)) return false;
    }
    state_.submitting = true;
    control(Control::Button202)->Disable();
    updateSubmitNote();
    showResultStatus(std::string(tr(lang, 75)));

    SubmitConnection connection;
    connection.authorities = state_.submitAuthorities;
    connection.limits = services_.submitLimits;
    std::string error;
    if (!state_.submission.start(endpoint, buildJsonPayload(state_.record), connection, poster_,
                                 [this](const SubmitReply& reply) { onSubmitReply(reply); }, error)) {
        state_.submitting = false;
        control(Control::Button202)->Enable();
        updateSubmitNote();
        showResultStatus(formatText(tr(lang, 81), {error}));
        if (state_.options.autoMode) {
            warn(error);
            state_.automationFailed = true;
        }
        return false;
    }
    return true;
}

void WizardFrame::onSubmitReply(const SubmitReply& reply) {
    // After a close the thread was given up and joined there.
    if (closing_) return;
    const std::int32_t lang = state_.language;
    state_.submission.join();
    state_.submitting = false;
    state_.submitSucceeded = reply.ok;
    const std::string text = describeReply(reply, lang);
    showResultStatus(text);
    control(Control::Button202)->Enable(!reply.ok);
    updateSubmitNote();
    if (state_.options.autoMode) {
        if (!reply.ok) {
            warn("the results were not accepted: " + text);
            state_.automationFailed = true;
        }
        automationDone_ = true;
        if (state_.options.autoExit) closeSoon();
        return;
    }
    // The box says where the results went and what the server answered, below what that means.
    const std::string place =
        replyPlace(reply, submissionEndpoint(state_.options, state_.settings, state_.simulationMode));
    services_.prompter->tell(std::string(tr(lang, 36)), place.empty() ? text : text + "\n" + place,
                             reply.ok ? PromptIcon::Information : PromptIcon::Warning);
}

}  // namespace sonnarius::app
