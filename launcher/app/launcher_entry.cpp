#include "launcher/app/launcher_entry.h"
#include "common/shown_name.h"

#include <wx/app.h>
#include <wx/toplevel.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "gui/toolkit.h"
#include "launcher/app/app_state.h"
#include "launcher/app/audio_devices.h"
#include "launcher/app/dialog_prompter.h"
#include "launcher/app/launcher_settings.h"
#include "launcher/app/machine.h"
#include "launcher/app/report_files.h"
#include "launcher/app/submission.h"
#include "launcher/app/wizard_frame.h"
#include "launcher/procedure/stopped_tests.h"
#include "launcher/texts/ui_texts.h"
#include "common/installed.h"
#include "platform/atomic_file.h"
#include "platform/jack_client.h"
#include "platform/kept_files.h"
#include "platform/output_failures.h"
#include "platform/regular_file.h"
#include "platform/run_files.h"
#include "platform/stream_or_file.h"
#include "platform/system_error.h"
#include "platform/termination_signals.h"

namespace sonnarius::app {
namespace {

constexpr const char* kProgram = "SonnariusPerfTest";

void say(std::FILE* stream, const std::string& text) {
    if (stream != nullptr) std::fprintf(stream, "%s: %s\n", kProgram, text.c_str());
}

// The self-check of a build without embedded artefacts: nothing to check, so it fails.
int checkWithoutArtefacts(const std::filesystem::path& path, std::FILE* err) {
    say(err, "this build embeds no player, test piece or data pack: the self-check fails");
    platform::reportIfFailed("self-check report", path, platform::writeFileOrStream(path, "embedded=0\r\nok=0\r\n"));
    return 1;
}

// Waits for a termination signal on a thread of its own while the window runs and hands it to the
// window's thread, which closes the wizard's window if it is still there.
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
void removeLeftWorkFolders(const std::vector<DriveEntry>& drives, std::FILE* err) {
    for (const DriveEntry& drive : drives)
        for (const std::string& line : procedure::cleanUpStoppedTests(drive.root)) say(err, line);
}

// The launcher's run once its command line is read; the exit code.
int runLauncherWork(const LauncherOptions& options, const LauncherEnvironment& env);

// What the run reads and keeps, for the output layer, and the outputs its command line names
// checked against them before anything is written: the settings file is the launcher's own, read
// or not (a device list or a self-check report in its place would take the user's choices), the
// authorities of --submit-ca are read, and the files the programs keep for the user are no
// launcher output's, nor its settings file, which the window's close writes. The refusal naming
// both, or empty.
std::string refuseOutputsThatAreKept(const LauncherOptions& o) {
    const std::filesystem::path settings =
        o.settingsPath.empty() ? settingsFilePath() : std::filesystem::path(o.settingsPath);
    // The authorities first: a settings file named in their place stays the file the run reads.
    if (!o.submitCaFile.empty()) platform::noteInput("the authorities of --submit-ca ", o.submitCaFile);
    platform::noteKept("the launcher's settings ", settings, platform::keeper::launcherSettings,
                       "the launcher's settings save");
    constexpr std::string_view kNever = "the launcher never writes over a file it reads";
    // Saved when the window closes, after the whole test: refused now, not then.
    if (const auto input = platform::inputAt(settings, platform::keeper::launcherSettings))
        return (o.settingsPath.empty() ? "the settings file " : "--settings ") + shownName(settings) + " is " +
               platform::inputWords(*input) +
               platform::refusalEnd(*input, kNever);
    std::vector<std::pair<std::string, std::string>> outputs = {{"--list-devices", o.listDevicesPath},
                                                                {"--check-embedded", o.checkEmbeddedPath},
                                                                {"--auto-save", o.autoSavePath}};
    if (!o.autoSavePath.empty()) outputs.push_back({"the report's JSON file", reportJsonPath(o.autoSavePath)});
    for (const auto& [flag, path] : outputs) {
        if (path.empty()) continue;
        if (const auto input = platform::inputAt(path))
            return flag + " " + shownName(path) + " is " + platform::inputWords(*input) +
                   platform::refusalEnd(*input, kNever);
    }
    if (!o.autoShotsFolder.empty())
        if (const auto input = platform::inputInSet(o.autoShotsFolder, isScreenshotFileName))
            return "the screenshot " + shownName(input->name) + " of --auto-shots is " +
                   platform::inputWords(input->input) + platform::refusalEnd(input->input, kNever);
    return {};
}

// What a killed launcher left of the files it writes goes at the next start, each said once: a
// report pair it was moving in place is completed (or the temporary files of a save killed before
// its moves removed), and the temporary files of its settings, of the report and data named on
// the command line and of its screenshots are removed.
void removeLeftFiles(const AppState& state, std::FILE* err) {
    if (!state.settingsPath.empty()) {
        if (const std::string left = finishLeftReportSave(reportSaveNotePath(state.settingsPath)); !left.empty())
            say(err, left);
        platform::removeLeftovers(state.settingsPath);
    }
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
    if (!parsed.error.empty()) {
        say(env.err, parsed.error);
        if (env.err != nullptr) std::fputs(usageText().c_str(), env.err);
        return 2;
    }
    const LauncherOptions& options = parsed.options;
    if (options.help) {
        if (env.out != nullptr) std::fputs(usageText().c_str(), env.out);
        return 0;
    }
    // Every output the user asked for (the report, the screenshots, a device list, the settings)
    // that cannot be written is said when it fails, named again at the end, and fails the run.
    platform::OutputFailures outputs([&env](const std::string& line) { say(env.err, line); });
    const Installed<platform::OutputFailures> installed(outputs);
    const int code = runLauncherWork(options, env);
    for (const std::string& line : outputs.lines()) say(env.err, "not written: " + line);
    return outputs.exitCode(code);
}

namespace {

int runLauncherWork(const LauncherOptions& options, const LauncherEnvironment& env) {
    if (const std::string refused = refuseOutputsThatAreKept(options); !refused.empty()) {
        say(env.err, refused);
        return 1;
    }
    if (!options.checkEmbeddedPath.empty()) {
        if (env.engine == nullptr) return checkWithoutArtefacts(options.checkEmbeddedPath, env.err);
        // The report says what was checked; why a check failed is said here too, where the person
        // who ran it looks first.
        std::string failure;
        const int code = env.engine->checkEmbedded(options.checkEmbeddedPath, failure);
        if (!failure.empty())
            say(env.err, "the self-check failed: " + failure + " (its report: " + shownName(options.checkEmbeddedPath) + ")");
        // Asked to end while it checked: it is no success, whatever its report says.
        if (const int signal = env.signals->first(); signal != 0) {
            say(env.err, platform::endedBySignalText(signal) + " while the self-check ran (its report: " +
                             shownName(options.checkEmbeddedPath) + ")");
            return 1;
        }
        return code;
    }
    // The JACK library would report every probe of a missing server on standard error.
    platform::JackClient::silenceLibraryMessages();
    if (!options.listDevicesPath.empty()) {
        const auto devices = listAudioDevices();
        // Asked to end while the devices were looked for: the list is not written.
        if (const int signal = env.signals->first(); signal != 0) {
            say(env.err, platform::endedBySignalText(signal) + "; " + shownName(options.listDevicesPath) + " was not written");
            return 1;
        }
        return writeDeviceList(options.listDevicesPath, devices).empty() ? 0 : 1;
    }

    // The authorities a submission trusts, read and checked before anything opens: the submission
    // trusts these bytes, not what the file holds by then.
    std::string authorities;
    if (!options.submitCaFile.empty()) {
        if (const std::string problem = readSubmitAuthorities(options.submitCaFile, authorities); !problem.empty()) {
            say(env.err, "--submit-ca " + problem);
            return 1;
        }
    }

    // The settings are saved when the window closes: a file given in a folder that is not there
    // could never be saved, and would only be found out at the end.
    if (!options.settingsPath.empty()) {
        const std::filesystem::path folder = std::filesystem::path(options.settingsPath).parent_path();
        std::error_code ec;
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
            say(env.err, "--settings " + shownName(options.settingsPath) + ": the folder " + shownName(folder) +
                             (std::filesystem::exists(folder, ec) ? " is not a folder" : " does not exist"));
            return 1;
        }
        // A folder (or a FIFO, a device) named as the settings file could never be saved: the run
        // would end without them and say nothing.
        if (const std::string kind = platform::notRegularFileText(options.settingsPath); !kind.empty()) {
            say(env.err, "--settings " + options.settingsPath + " " + kind + ": name a settings file");
            return 1;
        }
    }

    // The screenshots' folder is made now, so that a run never finds out at its end that it
    // cannot keep them.
    if (!options.autoShotsFolder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(options.autoShotsFolder, ec);
        if (ec || !std::filesystem::is_directory(options.autoShotsFolder)) {
            say(env.err, "--auto-shots " + options.autoShotsFolder + ": cannot make the folder (" +
                             (ec ? ec.message() : std::string("not a folder")) + ")");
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
        say(env.err, "cannot open the window: " + toolkit.error());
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
    for (const std::string& warning : read.warnings) say(env.err, warning);
    state.settings = read.settings;
    state.settingsWritable = read.writable;

    ThisMachine machine;
    removeLeftWorkFolders(machine.drives(), env.err);
    removeLeftFiles(state, env.err);
    state.system = machine.probeSystem(env.programPath);
    const bool resources = env.engine != nullptr && env.engine->resourcesPresent();
    state.simulationMode = options.simulate || !resources;
    if (!options.simulate && !resources)
        say(env.err, "this build carries no player to test with: the test runs over the simulation");

    std::string title(texts::tr(state.language, 36));
    if (state.simulationMode) title += texts::tr(state.language, 37);

    DialogPrompter prompter;
    WizardServices services;
    services.machine = &machine;
    services.prompter = &prompter;
    services.engine = env.engine;
    services.simulationClock = env.simulationClock;
    services.log = env.err;
    auto* frame = new WizardFrame(state, services, title);
    prompter.setParent(frame);
    frame->present();
    {
        const SignalWatch watch(signals);
        // The display's server ended (a desktop session closed, a test's X server stopped): no
        // window can close any more, but a running test is still cancelled and joined, which stops
        // the player and removes the work folder, before the program ends with 1.
        toolkit.onDisplayLost([&state, &env] {
            const bool running = state.testRunning;
            state.test.requestCancel();
            state.test.join();
            say(env.err, running ? "the display was lost: the test was cancelled and its files removed"
                                 : "the display was lost");
            return 1;
        });
        toolkit.run();
        toolkit.onDisplayLost({});
    }
    return state.automationFailed || state.settingsNotSaved || state.windowDestroyed ? 1 : 0;
}

}  // namespace

}  // namespace sonnarius::app
