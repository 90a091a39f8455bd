// The result page's actions: saving the report with its JSON, and submitting the results on a
// thread of their own with the reply shown when it arrives.
#include <chrono>

#include "launcher/app/json_payload.h"
#include "launcher/app/report_files.h"
#include "launcher/app/run_ending.h"
#include "launcher/app/submit_endpoint.h"
#include "launcher/app/wizard_frame.h"
#include "launcher/texts/reason_texts.h"
#include "launcher/texts/text_format.h"
#include "launcher/texts/ui_texts.h"
#include "platform/output_failures.h"

namespace sonnarius::app {

using texts::formatText;
using texts::tr;

bool WizardFrame::saveReport() {
    const std::int32_t lang = state_.language;
    const auto chosen = services_.prompter->askSavePath(
        std::string(tr(lang, 36)), proposedReportName(std::chrono::system_clock::now()), std::string(tr(lang, 69)),
        "*.txt");
    if (!chosen || chosen->empty()) return false;
    // One the person chose is shown on the page, where they may save it elsewhere.
    return showSaveStatus(*chosen, saveRecordReport(state_, *chosen));
}

void WizardFrame::saveAskedReportOnPage() {
    // Asked for on the command line, it is the run's output: a failure is said and fails the run.
    showSaveStatus(state_.options.autoSavePath, saveAskedReport(state_));
}

bool WizardFrame::showSaveStatus(const std::string& target, const SavedReport& saved) {
    const std::int32_t lang = state_.language;
    if (!saved.error.empty()) {
        showResultStatus(formatText(tr(lang, texts::kSaveFailedBecause), {texts::localizeReason(saved.error, lang)}));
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
            if (services_.terminal != nullptr)
                services_.terminal->say(texts::TerminalText::resultsNotSent, {services_.terminal->words(error)});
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
            if (services_.terminal != nullptr)
                services_.terminal->say(texts::TerminalText::resultsNotAccepted, {text});
            state_.automationFailed = true;
        }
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
