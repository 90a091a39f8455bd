#include "launcher/app/launcher_entry.h"
#include "common/shown_name.h"

#include <wx/app.h>
#include <wx/toplevel.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "gui/toolkit.h"
#include "launcher/app/app_state.h"
#include "launcher/app/audio_devices.h"
#include "launcher/app/dialog_prompter.h"
#include "launcher/app/launcher_settings.h"
#include "launcher/app/machine.h"
#include "launcher/app/report_files.h"
#include "launcher/app/run_ending.h"
#include "launcher/app/terminal.h"
#include "launcher/app/submission.h"
#include "launcher/app/wizard_frame.h"
#include "launcher/procedure/self_check_report.h"
#include "launcher/procedure/stopped_tests.h"
#include "launcher/texts/ui_texts.h"
#include "common/installed.h"
#include "platform/atomic_file.h"
#include "platform/ending_at_once.h"
#include "platform/file_kind.h"
#include "platform/kept_files.h"
#include "platform/output_failures.h"
#include "platform/output_target.h"
#include "platform/regular_file.h"
#include "platform/run_files.h"
#include "platform/standard_output.h"
#include "platform/stream_or_file.h"
#include "platform/system_error.h"
#include "platform/termination_signals.h"

namespace sonnarius::app {
namespace {

constexpr const char* kProgram = "SonnariusPerfTest";

using texts::TerminalText;

// The self-check of a build without embedded artefacts: nothing to check, so it fails.
int checkWithoutArtefacts(const std::filesystem::path& path, const Terminal& terminal) {
    terminal.say(TerminalText::selfCheckNothingEmbedded);
    platform::reportIfFailed("self-check report", path, platform::writeFileOrStream(path, "embedded=0\r\nok=0\r\n"));
    return 1;
}

// Waits for a termination signal on a thread of its own while the window runs and hands it to the
// window's thread, which closes the wizard's window if it is still there (the run then ends as
// run_ending.h says).
class SignalWatch {
public:
    explicit SignalWatch(platform::TerminationSignals& signals)
        : thread_([this, &signals] {
              while (!stop_.load()) {
                  const int signal = signals.wait(std::chrono::milliseconds(200));
                  if (signal == 0) continue;
                  wxTheApp->CallAfter([signal] {
                      for (wxWindow* window : wxTopLevelWindows)
                          if (auto* frame = dynamic_cast<WizardFrame*>(window); frame && !frame->IsBeingDeleted())
                              frame->closeForSignal(signal);
                  });
              }
          }) {}
    ~SignalWatch() {
        stop_.store(true);
        thread_.join();
    }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The work folders and drive locks a killed launcher left on the drives it offers go at the next
// start, each said, and the JACK server's period its test had changed is put back, before the
// setup page reads it.
void removeLeftWorkFolders(const std::vector<DriveEntry>& drives, const Terminal& terminal) {
    for (const DriveEntry& drive : drives)
        for (const std::string& line : procedure::cleanUpStoppedTests(drive.root)) terminal.sayComposed(line);
}

// The launcher's run once its command line is read; the exit code.
int runLauncherWork(const LauncherOptions& options, const LauncherEnvironment& env, const Terminal& terminal);

// What the run reads and keeps, for the output layer, and the outputs its command line names
// checked against them before anything is written: the settings file is the launcher's own, read
// or not (a device list or a self-check report in its place would take the user's choices), the
// authorities of --submit-ca are read, and the files the programs keep for the user are no
// launcher output's, nor its settings file, which the window's close writes. Says the refusal
// naming both; false when there is none.
bool refuseOutputsThatAreKept(const LauncherOptions& o, const Terminal& terminal) {
    const std::filesystem::path settings =
        o.settingsPath.empty() ? settingsFilePath() : std::filesystem::path(o.settingsPath);
    // The authorities first: a settings file named in their place stays the file the run reads.
    if (!o.submitCaFile.empty()) platform::noteInput("the authorities of --submit-ca ", o.submitCaFile);
    platform::noteKept("the launcher's settings ", settings, platform::keeper::launcherSettings,
                       "the launcher's settings save");
    constexpr std::string_view kNever = "the launcher never writes over a file it reads";
    // Saved when the window closes, after the whole test: refused now, not then.
    if (const auto input = platform::inputAt(settings, platform::keeper::launcherSettings)) {
        terminal.sayComposed((o.settingsPath.empty() ? "the settings file " : "--settings ") + shownName(settings) +
                             " is " + platform::inputWords(*input) + platform::refusalEnd(*input, kNever));
        return true;
    }
    std::vector<std::pair<std::string, std::string>> outputs = {{"--list-devices", o.listDevicesPath},
                                                                {"--check-embedded", o.checkEmbeddedPath},
                                                                {"--auto-save", o.autoSavePath}};
    if (!o.autoSavePath.empty())
        outputs.push_back({terminal.words("the report's JSON file"), reportJsonPath(o.autoSavePath)});
    for (const auto& [flag, path] : outputs) {
        if (path.empty()) continue;
        if (const auto input = platform::inputAt(path)) {
            const std::string is = terminal.words(platform::inputWords(*input));
            if (input->keptBy.empty()) terminal.say(TerminalText::outputIsRead, {flag, shownName(path), is});
            else terminal.say(TerminalText::outputIsKept, {flag, shownName(path), is, terminal.words(input->keptBy)});
            return true;
        }
    }
    if (!o.autoShotsFolder.empty()) {
        if (const auto input = platform::inputInSet(o.autoShotsFolder, isScreenshotFileName)) {
            const std::string is = terminal.words(platform::inputWords(input->input));
            if (input->input.keptBy.empty())
                terminal.say(TerminalText::screenshotIsRead, {shownName(input->name), is});
            else
                terminal.say(TerminalText::screenshotIsKept,
                             {shownName(input->name), is, terminal.words(input->input.keptBy)});
            return true;
        }
    }
    return false;
}

// Every output the command line names, checked before anything is probed or tested for every
// reason its write would refuse it at the end (a folder or a FIFO without a reader in its place, a
// folder that is not there or takes no new file): the report is written only once the whole test
// has run. A FIFO with a reader is held open for the list or report written into it. Says the
// refusal once; false when there is none. The settings file --settings names is checked with the
// settings (refuseSettingsFile).
bool refuseOutputsAtStart(const LauncherOptions& o, const Terminal& terminal) {
    using platform::OutputWay;
    struct Named {
        std::string flag;
        std::string path;
        platform::OutputTarget how;
    };
    std::vector<Named> outputs = {{"--list-devices", o.listDevicesPath, {OutputWay::fileOrStream}},
                                  {"--check-embedded", o.checkEmbeddedPath, {OutputWay::fileOrStream}},
                                  {"--auto-save", o.autoSavePath, {OutputWay::file}},
                                  // Made now if it is not there, as the screenshots' writer would.
                                  {"--auto-shots", o.autoShotsFolder, {OutputWay::filesInFolder, {}, true}}};
    if (!o.autoSavePath.empty())
        outputs.push_back({terminal.words("the report's JSON file"), reportJsonPath(o.autoSavePath), {OutputWay::file}});
    for (const Named& output : outputs) {
        if (output.path.empty()) continue;
        if (const std::string why = platform::outputRefusal(output.path, output.how); !why.empty()) {
            terminal.say(TerminalText::outputRefused, {output.flag, terminal.words(why)});
            return true;
        }
    }
    return false;
}

// What a killed launcher left of the files it writes goes at the next start, each said once: the
// temporary files of its settings, of the report and data named on the command line and of its
// screenshots are removed (a report pair it was moving in place was completed before the outputs
// were checked, runLauncherWork).
void removeLeftFiles(const AppState& state) {
    if (!state.settingsPath.empty()) platform::removeLeftovers(state.settingsPath);
    const LauncherOptions& o = state.options;
    if (!o.autoSavePath.empty()) {
        platform::removeLeftovers(o.autoSavePath);
        platform::removeLeftovers(reportJsonPath(o.autoSavePath));
    }
    if (!o.autoShotsFolder.empty()) platform::removeLeftoversIn(o.autoShotsFolder, isScreenshotFileName);
}

}  // namespace

std::int32_t defaultLanguage() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        return std::strncmp(value, "de", 2) == 0 ? texts::kGerman : texts::kEnglish;
    }
    return texts::kEnglish;
}

std::int32_t windowLanguage(const LauncherOptions& options) {
    return options.language ? *options.language : defaultLanguage();
}

int runLauncher(const std::vector<std::string>& args, const LauncherEnvironment& env) {
    const ParsedCommandLine parsed = parseCommandLine(args);
    // A malformed line is refused, and the usage said, in the language the line asks for, else the
    // locale's: the language of every other line.
    if (!parsed.error.empty()) {
        const texts::Language language = parsed.language ? *parsed.language : defaultLanguage();
        Terminal(env.err, language).sayWindowText(parsed.error.text(language));
        Terminal::writeUsage(env.err, std::string(texts::usageText(language)));
        return 2;
    }
    const LauncherOptions& options = parsed.options;
    if (options.help) {
        Terminal::writeUsage(env.out, std::string(texts::usageText(windowLanguage(options))));
        return 0;
    }
    // From here every line is in the window's language, the words of an ending at once too.
    const Terminal terminal(env.err, windowLanguage(options));
    const platform::LastWordsWording lastWords(
        [&terminal](std::string_view english) { return terminal.composedLine(english); });
    // What the output layer says of itself (what a stopped run left, a reader that stalls) too.
    platform::RunFiles* runFiles = Installed<platform::RunFiles>::find();
    if (runFiles != nullptr) runFiles->setSay([&terminal](const std::string& line) { terminal.sayComposed(line); });
    // Every output the user asked for (the report, the screenshots, a device list, the settings)
    // that cannot be written is said once, when it fails, and fails the run.
    platform::OutputFailures outputs([&terminal](const std::string& line) { terminal.sayComposed(line); });
    const Installed<platform::OutputFailures> installed(outputs);
    const int code = runLauncherWork(options, env, terminal);
    if (runFiles != nullptr) runFiles->setSay({});
    // Standard output (a device list written there) is finished here, so that its failure is said
    // in the window's language too; main's finish then says it no more.
    return platform::finishStandardOutput(kProgram, outputs.exitCode(code),
                                          [&terminal](const std::string& line) { terminal.sayComposed(line); });
}

namespace {

int runLauncherWork(const LauncherOptions& options, const LauncherEnvironment& env, const Terminal& terminal) {
    if (refuseOutputsThatAreKept(options, terminal)) return 1;
    // A report pair a killed launcher was moving in place is completed before the outputs are
    // checked: the check sweeps what stopped runs left beside the report, which is the rest of it.
    const std::filesystem::path settings =
        options.settingsPath.empty() ? settingsFilePath() : std::filesystem::path(options.settingsPath);
    if (const std::string left = finishLeftReportSave(reportSaveNotePath(settings)); !left.empty())
        terminal.sayComposed(left);
    if (refuseOutputsAtStart(options, terminal)) return 1;
    if (!options.checkEmbeddedPath.empty()) {
        // What a check killed outright left beside its report goes first, as a test's work folder
        // does at a window's start.
        const std::filesystem::path beside = std::filesystem::path(options.checkEmbeddedPath).parent_path();
        for (const std::string& line : procedure::cleanUpStoppedTests(beside.empty() ? "." : beside)) terminal.sayComposed(line);
        if (env.engine == nullptr) return checkWithoutArtefacts(options.checkEmbeddedPath, terminal);
        // What was checked is kept ready, so that an ending at once (a second signal) still writes
        // it, marked incomplete.
        procedure::SelfCheckReport report(options.checkEmbeddedPath);
        const platform::LastWrite lastReport("the self-check report " + shownName(options.checkEmbeddedPath),
                                             [&report] { return report.writeAtEnding(); });
        // The report says what was checked; why a check failed is said here too, where the person
        // who ran it looks first.
        std::string failure;
        const int code = env.engine->checkEmbedded(report, failure);
        if (!failure.empty())
            terminal.say(TerminalText::selfCheckFailed,
                         {terminal.words(failure), shownName(options.checkEmbeddedPath)});
        // Asked to end while it checked: it is no success, whatever its report says.
        if (const int signal = env.signals->first(); signal != 0) {
            terminal.say(TerminalText::selfCheckEndedBySignal,
                         {texts::signalText(terminal.language(), signal), shownName(options.checkEmbeddedPath)});
            return 1;
        }
        return code;
    }
    // The JACK library's own lines on every probe of a missing server stay off the terminal: the
    // platform's JACK calls route them nowhere in a program that routes them nowhere itself.
    if (!options.listDevicesPath.empty()) {
        const auto devices = listAudioDevices();
        // Asked to end while the devices were looked for: the list is not written.
        if (const int signal = env.signals->first(); signal != 0) {
            terminal.say(TerminalText::listEndedBySignal,
                         {texts::signalText(terminal.language(), signal), shownName(options.listDevicesPath)});
            return 1;
        }
        return writeDeviceList(options.listDevicesPath, devices).empty() ? 0 : 1;
    }

    // The authorities a submission trusts, read and checked before anything opens: the submission
    // trusts these bytes, not what the file holds by then.
    std::string authorities;
    if (!options.submitCaFile.empty()) {
        if (const std::string problem = readSubmitAuthorities(options.submitCaFile, authorities); !problem.empty()) {
            terminal.sayComposed("--submit-ca " + problem);
            return 1;
        }
    }

    // The settings are saved when the window closes: a file given in a folder that is not there
    // could never be saved, and would only be found out at the end.
    if (!options.settingsPath.empty()) {
        const std::filesystem::path folder = std::filesystem::path(options.settingsPath).parent_path();
        std::error_code ec;
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
            terminal.say(std::filesystem::exists(folder, ec) ? TerminalText::settingsFolderNotAFolder
                                                             : TerminalText::settingsFolderMissing,
                         {shownName(options.settingsPath), shownName(folder)});
            return 1;
        }
        // A folder (or a FIFO, a device) named as the settings file could never be saved: the run
        // would end without them and say nothing.
        if (struct stat st {}; ::stat(options.settingsPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            terminal.say(TerminalText::settingsNotAFile,
                         {options.settingsPath, terminal.words(platform::fileKindText(st.st_mode))});
            return 1;
        }
        // Nor could one whose folder takes no new file: the save's own check, as for every output.
        if (const std::string why = platform::outputRefusal(
                options.settingsPath, {platform::OutputWay::file, platform::keeper::launcherSettings});
            !why.empty()) {
            terminal.say(TerminalText::outputRefused, {"--settings", terminal.words(why)});
            return 1;
        }
    }

    // SIGTERM, SIGINT, SIGHUP (the terminal closed), SIGQUIT and the other ending signals close
    // the window as its close button does, so that a running test is cancelled, its player
    // stopped and its work folder removed; taken by main from its first moment (one that came
    // during the start closes the window as soon as it is shown).
    platform::TerminationSignals& signals = *env.signals;
    // The toolkit first, so that a missing display ends the start before anything is probed;
    // the state after it, so that a test still running is joined while the toolkit lives.
    // The window's language (the --lang option, else the locale's) is the toolkit's too, so that
    // its stock buttons and file dialogs speak it.
    const std::int32_t language = windowLanguage(options);
    gui::Toolkit toolkit(kProgram, language == texts::kGerman ? gui::WindowLanguage::german
                                                              : gui::WindowLanguage::english);
    if (!toolkit.started()) {
        terminal.say(TerminalText::windowNotOpened, {terminal.words(toolkit.error())});
        return 1;
    }

    // The HTTP client is set up before, and taken down after, any submission thread.
    const HttpClientLibrary httpClient;
    AppState state;
    state.options = options;
    state.submitAuthorities = std::move(authorities);
    state.language = language;
    state.settingsPath = options.settingsPath.empty() ? settingsFilePath() : std::filesystem::path(options.settingsPath);
    SettingsRead read = loadLauncherSettings(state.settingsPath);
    for (const std::string& warning : read.warnings) terminal.sayComposed(warning);
    state.settings = read.settings;
    state.settingsWritable = read.writable;

    ThisMachine machine;
    removeLeftWorkFolders(machine.drives(), terminal);
    removeLeftFiles(state);
    // The report asked for is kept ready, so that an ending at once (a second signal) still
    // writes what the test finished; gone before the state.
    std::optional<platform::LastWrite> lastReport;
    if (options.autoMode && !options.autoSavePath.empty()) {
        state.readyReport.aim(options.autoSavePath, reportSaveNote(state));
        lastReport.emplace("the report " + shownName(options.autoSavePath),
                           [&state] { return state.readyReport.writeAtEnding(); });
    }
    state.system = machine.probeSystem(env.programPath);
    const bool resources = env.engine != nullptr && env.engine->resourcesPresent();
    state.simulationMode = options.simulate || !resources;
    if (!options.simulate && !resources) terminal.say(TerminalText::simulationWithoutPlayer);

    std::string title(texts::tr(state.language, 36));
    if (state.simulationMode) title += texts::tr(state.language, 37);

    DialogPrompter prompter;
    WizardServices services;
    services.machine = &machine;
    services.prompter = &prompter;
    services.engine = env.engine;
    services.simulationClock = env.simulationClock;
    services.terminal = &terminal;
    auto* frame = new WizardFrame(state, services, title);
    prompter.setParent(frame);
    frame->present();
    {
        const SignalWatch watch(signals);
        // The display's server ended (a desktop session closed, a test's X server stopped): no
        // window can close any more, but the run still ends in its one way: a running test is
        // cancelled and joined, which stops the player and removes the work folder, and the report
        // asked for keeps what it finished, before the program ends with 1.
        toolkit.onDisplayLost([&state, &machine, &terminal] {
            endRun(state, machine, RunEnd::displayLost, 0, terminal);
            return runExitCode(state);
        });
        toolkit.run();
        toolkit.onDisplayLost({});
    }
    return runExitCode(state);
}

}  // namespace

}  // namespace sonnarius::app
