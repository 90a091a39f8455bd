// Starting a test from the setup page, following it on the running page, completing its record,
// and the automation that walks the pages by timer and keeps their screenshots.
#include <wx/choice.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include <chrono>
#include <cstdio>

#include "gui/bmp_file.h"
#include "gui/window_capture.h"
#include "launcher/app/result_rows.h"
#include "launcher/app/setup_texts.h"
#include "launcher/app/run_ending.h"
#include "launcher/app/text_report.h"
#include "launcher/app/wizard_frame.h"
#include "launcher/procedure/audio_baseline.h"
#include "launcher/procedure/engine_executor.h"
#include "launcher/procedure/sim_executor.h"
#include "launcher/procedure/test_numbering.h"
#include "launcher/procedure/test_plan.h"
#include "launcher/texts/reason_texts.h"
#include "launcher/texts/text_format.h"
#include "platform/output_failures.h"
#include "launcher/texts/ui_texts.h"

namespace sonnarius::app {

namespace {

// The frames of a driver buffer: the plan's buffer and the doubled one of test 7.
void setDriverFrames(procedure::TestPlan& plan, std::uint32_t frames) {
    if (frames == 0) return;
    plan.frames = frames;
    plan.doubledFrames = 2 * frames;
}

}  // namespace

void WizardFrame::startTest() {
    const std::int32_t lang = state_.language;
    const std::string caption(texts::tr(lang, 36));
    LauncherSettings& settings = state_.settings;
    settings.testerName = trimBlanks(static_cast<wxTextCtrl*>(control(Control::NameField))->GetValue().utf8_string());

    // The drive and device the test uses; the settings keep a remembered one the page could not
    // offer until the user picks another (rememberedChoice), as the page's notes say.
    const DriveEntry* drive = selectedDrive();
    const std::string driveRoot = drive != nullptr ? drive->root : "/";
    settings.drive = rememberedChoice(settings.drive, savedDriveOffered(), drivePicked_,
                                      drive != nullptr ? driveSetting(*drive) : driveRoot);

    const bool simulationEntry = simulationEntrySelected();
    std::optional<procedure::AudioDevice> device;
    std::string deviceLine;
    if (const procedure::AudioDevice* chosen = selectedDevice()) {
        device = *chosen;
        deviceLine = procedure::deviceLabel(*chosen);
        settings.device = rememberedChoice(settings.device, savedDeviceOffered(), devicePicked_, deviceLine);
    }

    if (device && device->api != procedure::kApiDriver) {
        const auto value =
            leadingInteger32(static_cast<wxTextCtrl*>(control(Control::LatencyField))->GetValue().utf8_string());
        if (!value || *value < kMinLatencyMs || *value > kMaxLatencyMs) {
            const std::string text = texts::formatText(
                texts::tr(lang, 102), {std::to_string(kMinLatencyMs), std::to_string(kMaxLatencyMs)});
            if (state_.options.autoMode) return failAutomation(text);
            services_.prompter->tell(caption, text, PromptIcon::Information);
            control(Control::LatencyField)->SetFocus();
            return;
        }
        settings.latencyMs = *value;
    }

    state_.system = services_.machine->probeSystem(driveRoot);
    const PowerWarning warning = powerWarning(state_.system.power, lang);
    if (warning.serious && !state_.options.autoMode &&
        !services_.prompter->askYesNo(caption, texts::formatText(texts::tr(lang, 123), {warning.text}),
                                      PromptIcon::Warning)) {
        updateSystemSummary();
        return;
    }

    const bool hasAudio = simulationEntry || !deviceLine.empty();
    const procedure::RunLimits limits = state_.runLimits();
    state_.plan = procedure::planTests(state_.system, lang, hasAudio, limits.plan);
    if (device && device->api == procedure::kApiDriver) {
        const int selection = static_cast<wxChoice*>(control(Control::BufferChoice))->GetSelection();
        if (selection >= 0 && selection < static_cast<int>(bufferEntries_.size()))
            settings.asioBuffer = static_cast<std::int32_t>(bufferEntries_[static_cast<std::size_t>(selection)]);
        setDriverFrames(state_.plan, static_cast<std::uint32_t>(settings.asioBuffer));
    }

    std::string containerPath = (std::filesystem::path(driveRoot) / "SonnariusPerfTest.snorg").string();
    state_.executor.reset();
    if (state_.simulationMode) {
        state_.executor = procedure::makeSimExecutor(state_.system, state_.options.simSeconds, state_.options.realDisk,
                                                     state_.options.realDiskGb, services_.simulationClock);
    } else {
        std::string error;
        // The data built into the program first: its damage is no matter of the drive's free space.
        unsigned text = 83;
        if (services_.engine == nullptr) {
            error = "this build carries no player to test with";
        } else if (!services_.engine->loadTestData(error)) {
            text = texts::kDamagedTestData;
        } else {
            state_.executor = services_.engine->createEngineExecutor(driveRoot, procedure::planWrites(state_.plan),
                                                                     device ? &*device : nullptr,
                                                                     settings.latencyMs, containerPath, limits, error);
            // Another test on the audio server is no matter of the drive's free space either.
            if (!state_.executor && error.rfind(procedure::kServerTakenRefusal, 0) == 0) text = texts::kCannotStartNow;
        }
        if (!state_.executor) {
            // The executor's and the data pack's words, in the window's language.
            const std::string message = texts::formatText(texts::tr(lang, text), {texts::localizeReason(error, lang)});
            // That text says itself that the test cannot start.
            if (state_.options.autoMode) return failAutomation(message, text == texts::kCannotStartNow);
            services_.prompter->tell(caption, message, PromptIcon::Warning);
            return;
        }
    }

    TestRecord& record = state_.record;
    record = TestRecord{};
    record.toolVersion = std::string(kToolVersion) + (state_.simulationMode ? "-sim" : "");
    record.engineVersion = state_.executor->engineVersion();
    record.lang = lang;
    record.testerName = settings.testerName;
    record.testerEmail = settings.testerEmail;
    record.startUtc = std::chrono::system_clock::now();
    record.system = state_.system;
    record.driver = simulationEntry ? "Simulation" : deviceLine;
    record.sampleRate = procedure::kTestSampleRate;
    record.testDataGb = state_.plan.testDataGb;
    record.poolSlots = state_.plan.poolSlots;
    record.workerCounts = state_.plan.workerCounts;
    record.planFrames = state_.plan.frames;
    record.doubledFrames = state_.plan.doubledFrames;
    for (std::int32_t t = 1; t <= procedure::kTestCount; ++t)
        record.generated[static_cast<std::size_t>(t - 1)] = state_.executor->generates(t);
    record.realtime = simulationEntry ? procedure::RealtimeState{} : state_.realtime;

    procedure::RunConfig config;
    config.deviceLine = simulationEntry ? std::string() : deviceLine;
    config.containerPath = containerPath;
    config.sampleRate = procedure::kTestSampleRate;
    config.plan = state_.plan;
    config.system = state_.system;
    config.language = lang;
    if (const Terminal* terminal = services_.terminal)
        config.notice = [terminal](const std::string& line) { terminal->sayComposed(line); };
    // The report asked for is kept ready from the start, and again as each test ends, for an
    // ending that cannot wait for this window (a second signal) to write.
    if (state_.readyReport.aimed()) {
        offerRunningReport(state_.readyReport, record, procedure::EngineResult{}, true);
        config.finishedSoFar = [&ready = state_.readyReport, record, executor = state_.executor.get(),
                                started = std::chrono::steady_clock::now()](const procedure::EngineResult& soFar) {
            TestRecord now = record;
            now.durationS = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            takeExecutorFigures(now, *executor);
            offerRunningReport(ready, std::move(now), soFar, false);
        };
    }

    state_.testRunning = true;
    state_.testCancelled = false;
    state_.testEnded = false;
    state_.askedReportTried = false;
    state_.askedReportSaved = false;
    state_.submitSucceeded = false;
    showPage(kRunningPage);
    std::string error;
    TestRun::Announcements announcements{[this] { onProgress(); }, [this] { onTestFinished(); }};
    if (!state_.test.start(*state_.executor, config, limits.procedure, poster_, announcements, error)) {
        state_.testRunning = false;
        state_.readyReport.withdraw();
        const std::string message = texts::formatText(texts::tr(lang, 83), {texts::localizeReason(error, lang)});
        if (state_.options.autoMode) return failAutomation(message);
        services_.prompter->tell(caption, message, PromptIcon::Warning);
        showPage(kSetupPage);
    }
}

void WizardFrame::onProgress() {
    if (closing_ || !state_.testRunning) return;
    const procedure::EngineProgress progress = state_.test.takeProgress();
    // Named as the report numbers it, by the function sntool's progress uses too.
    const std::string headline =
        procedure::runningTestText(progress, state_.plan, state_.system.coresLogical, state_.language);
    const bool changed = headline != labelText(Control::Headline);
    setLabel(Control::Headline, headline);
    setLabel(Control::SecondLine, procedure::baselineProgressNote(progress.baseline, state_.language));
    setLabel(Control::PercentLine,
             texts::formatText(texts::tr(state_.language, texts::kPercentDone), {std::to_string(percentDone(progress.fraction))}));
    static_cast<wxGauge*>(control(Control::Progress))->SetValue(progressPosition(progress.fraction));
    if (changed) layoutPage();
}

void WizardFrame::onTestFinished() {
    // After a close the thread was joined there and its end is not shown.
    if (closing_ || !state_.testRunning) return;
    // A capture under way runs events inside it: the end waits for it to return, so that the pages
    // are shot in their order and the window the capture reads stays (a result page shown inside
    // it fired its timer there, whose close freed the window under the capture).
    if (capturing_) {
        testEndedInCapture_ = true;
        return;
    }
    // A test that ended before the running page's timer still leaves that page's screenshot: it is
    // taken now, before the result page replaces the page. The capture lets events run, a close
    // among them, which then joins the test itself.
    if (timer_.IsRunning() && !state_.options.autoShotsFolder.empty()) {
        timer_.Stop();
        saveScreenshot(pageName(kRunningPage));
        if (closing_ || !state_.testRunning) return;
    }
    // Only the Cancel button can have asked to cancel a test that ends by itself: a close ends the
    // test in its own ending and never comes here.
    completeTestRecord(state_, *services_.machine, state_.test.cancelRequested());
    // An unattended test that did not run to its end (a lost host, a Cancel) is no result to take
    // as one: it ends with 1.
    if (const std::string incomplete = incompleteTests(state_.record);
        !incomplete.empty() && state_.options.autoMode) {
        if (services_.terminal != nullptr) services_.terminal->say(texts::TerminalText::testIncomplete, {incomplete});
        state_.automationFailed = true;
    }
    showPage(kResultPage);
}

// ---- Automation ----

void WizardFrame::onTimer(wxTimerEvent&) {
    if (closing_) return;
    timer_.Stop();
    if (capturing_) {
        // Fired inside a capture's wait: acts once the capture returned.
        timer_.StartOnce(100);
        return;
    }
    // The capture lets pending events run: act on the page the timer was meant for.
    const std::int32_t page = state_.page;
    saveScreenshot(pageName(page));
    if (!state_.options.autoMode || state_.page != page) return;
    switch (page) {
        case kWelcomePage: showPage(kSetupPage); break;
        case kSetupPage:
            if (control(Control::Button200)->IsEnabled()) startTest();
            break;
        case kRunningPage: break;
        default: {
            const LauncherOptions& o = state_.options;
            if (!o.autoSavePath.empty()) saveAskedReportOnPage();
            // With a submission under way, its reply closes the window.
            const bool submitted = o.autoSubmit && submitResults(false);
            if (!submitted && o.autoExit) closeSoon();
            if (!o.autoShotsFolder.empty() && (!o.autoSavePath.empty() || o.autoSubmit)) saveScreenshot("result_after");
            break;
        }
    }
}

void WizardFrame::saveScreenshot(const char* name) {
    const std::string& folder = state_.options.autoShotsFolder;
    if (folder.empty()) return;
    capturing_ = true;
    const gui::WindowCapture captured = gui::captureWindow(*panel_);
    capturing_ = false;
    if (closeAfterCapture_) {
        closeAfterCapture_ = false;
        CallAfter([this] {
            if (!closing_) Close();
        });
    }
    if (testEndedInCapture_) {
        testEndedInCapture_ = false;
        CallAfter([this] { onTestFinished(); });
    }
    ++state_.screenshotCounter;
    const std::filesystem::path path = std::filesystem::path(folder) / screenshotFileName(state_.screenshotCounter, name);
    // A screenshot not saved (a window never shown on the screen, a full drive) is said now and
    // fails the run at its end.
    if (!captured.refused.empty()) {
        platform::reportOutputFailure(platform::outputName("screenshot", path), captured.refused);
        return;
    }
    gui::writeBmpFile(path, captured.image);
}

void WizardFrame::closeSoon() {
    closeAsked_ = true;
    CallAfter([this] {
        if (capturing_) closeAfterCapture_ = true;
        else Close();
    });
}

}  // namespace sonnarius::app
