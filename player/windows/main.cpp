// SonnariusPerfHost: the player program. With a display it shows its main window; without one,
// or with window=0, it runs headless (a log takes the window's messages) and the start log says
// which. As a load-test host it shows no main window, only a stand-alone series' banner.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/toolkit.h"
#include "platform/audio_library_messages.h"
#include "platform/cpu_topology.h"
#include "platform/library_wait.h"
#include "platform/standard_output.h"
#include "platform/termination_signals.h"
#include "player/loading/player_owners.h"
#include "player/measure/series_plan.h"
#include "player/program/command_line.h"
#include "player/program/player_entry.h"
#include "player/base/reference_root.h"
#include "player/base/start_log.h"
#include "player/base/user_reporting.h"
#include "player/windows/calibration_window.h"
#include "player/windows/player_window.h"
#include "player/windows/series_banner.h"
#include "player/windows/window_reporter.h"

int main(int argc, char** argv) {
    namespace program = sonnarius::program;
    namespace windows = sonnarius::windows;
    const std::vector<std::string> args(argv, argv + argc);
    sonnarius::platform::failWritesPastFileSizeLimit();
    sonnarius::platform::guardStandardDescriptors();

    // SIGINT and SIGTERM end the run through its ordinary shutdown: they are taken from here on,
    // before any thread starts, and the entry's main thread reads the first; a second ends the
    // process at once, whatever the main thread is inside.
    sonnarius::platform::TerminationSignals signals;

    // The toolkit starts only for a run that may show the window: not for --help, not with
    // window=0 and not without a display. Its start and end stay inside this main, so every
    // refusal keeps its exit code.
    // The load-test host the launcher starts is hidden: a plan in the environment means no window,
    // whatever display the launcher's session has.
    const char* plan = std::getenv(sonnarius::measure::kPlanVariable);
    const bool hosting = plan != nullptr && *plan != '\0';
    const bool wanted = !hosting && std::none_of(args.begin() + (args.empty() ? 0 : 1), args.end(), [](const std::string& a) {
        return a == "window=0" || a == "--help" || a == "-h";
    });
    // The plan is read once, here: a series that runs without the launcher shows its banner
    // instead, when a display is there, and the start checks and plays this reading (a plan that
    // cannot be read is the start's error to report).
    std::optional<sonnarius::measure::SeriesPlan> seriesPlan;
    if (const std::string path = sonnarius::measure::referencePlanPath(plan); hosting && !path.empty())
        seriesPlan = sonnarius::measure::readSeriesPlan(path);
    const bool bannered = seriesPlan && sonnarius::gui::Toolkit::displayNamed() && seriesPlan->error.empty() &&
                          !seriesPlan->control;
    std::unique_ptr<sonnarius::gui::Toolkit> toolkit;
    std::string windowLine = hosting ? "main window: none (load-test host)" : "main window: none (window=0)";
    // The player's windows speak German, and so do the toolkit's own buttons and dialogs in them.
    if (wanted || bannered)
        toolkit = std::make_unique<sonnarius::gui::Toolkit>("SonnariusPerfHost", sonnarius::gui::WindowLanguage::german);
    if (wanted) windowLine = toolkit->started() ? "main window: shown" : "main window: none (" + toolkit->error() + ")";
    const bool windowed = wanted && toolkit->started();
    const bool bannerShown = bannered && toolkit->started();

    // ---- Owners, lower layers first ----
    // The loading stack (see PlayerOwners), then the program's own: the per-register tables and the
    // run state, which the audio worker writes while it loads, and the window or its headless
    // stand-ins. All live for main's lifetime and go in reverse order; the audio worker has been
    // joined by then.
    // What the lower layers tell the person reaches the window's boxes and status line; it is made
    // before the owners, whose foundation owner reports through it.
    windows::WindowReporter reporter;
    sonnarius::loading::PlayerOwners owners(windowed ? &reporter : nullptr);
    // What the output layer says (leftovers of a stopped run removed, a stalled reader waited for)
    // goes to the terminal and the start log.
    owners.runFiles.setSay([](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        sonnarius::base::startLogString(line);
    });
    // A library call that waits long (a JACK server that does not answer) is said on the terminal,
    // in the start log and, with the window, in its status line in the window's words; an ending
    // at once (a second signal) leaves its words in the start log too. Both while the owners live.
    const sonnarius::platform::LibraryWaitWords waitWords([](const std::string& line) {
        sonnarius::base::startLogString(line);
        sonnarius::base::userReporter().showStatus(line);
    });
    const sonnarius::base::LastWordsInStartLog lastWords;
    program::RegisterTables registerTables;
    program::RunState runState;
    program::LogWindowSink logWindow;
    program::StderrPrompter stderrPrompter;
    program::HostFilePrompter hostPrompter;
    std::unique_ptr<windows::WindowedPlayer> window;
    if (windowed) {
        window = std::make_unique<windows::WindowedPlayer>(registerTables, reporter);
        // A signal ends the run also while a box of the start is open.
        window->watchSignals(&signals, runState);
    }
    std::unique_ptr<windows::BannerHost> bannerHost;
    if (bannerShown) bannerHost = std::make_unique<windows::BannerHost>();
    // A reference run's listener answers the acoustic calibration in its own window.
    std::unique_ptr<windows::CalibrationHost> calibrationHost;
    if (windowed && sonnarius::base::referenceRootVariable())
        calibrationHost = std::make_unique<windows::CalibrationHost>(
            [](const std::string& line) { sonnarius::base::startLogString(line); });
    // ---- End of the owners ----

    // JACK's and ALSA's own diagnostics (every look for a server that is not there) belong in the
    // start log; the terminal gets the player's own account of what it found.
    sonnarius::platform::routeAudioLibraryMessages(
        [](std::string_view text) { sonnarius::base::startLogString(std::string(text)); });

    program::PlayerEnvironment environment;
    environment.prompter = windowed  ? &window->startPrompter()
                           : hosting ? static_cast<program::Prompter*>(&hostPrompter)
                                     : &stderrPrompter;
    environment.window = windowed ? &window->sink() : static_cast<program::WindowSink*>(&logWindow);
    environment.face = windowed ? static_cast<program::PlayerFace*>(window.get()) : bannerHost.get();
    environment.seriesBanner = bannerHost ? &bannerHost->link() : nullptr;
    environment.calibration = calibrationHost ? &calibrationHost->link() : nullptr;
    environment.engineLink = windowed ? &window->link() : nullptr;
    environment.windowLine = windowLine;
    environment.tables = &registerTables;
    environment.state = &runState;
    environment.processors = sonnarius::platform::usableProcessorCount();
    environment.environmentKey = std::getenv("SONNARIUS_SAMPLE_KEY");
    environment.progressInPlace = ::isatty(STDERR_FILENO) != 0;
    environment.signals = &signals;
    environment.seriesPlan = seriesPlan ? &*seriesPlan : nullptr;

    const int code = program::runPlayer(args, environment);
    // The run's ending is done: a display lost while the windows go ends the process with its code.
    sonnarius::gui::Toolkit::onDisplayLost([code] { return code; });
    calibrationHost.reset();
    window.reset();
    bannerHost.reset();
    return sonnarius::platform::finishStandardOutput("SonnariusPerfHost", code);
}
