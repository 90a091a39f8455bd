// SonnariusPerfHost: the player program, headless for now (a log takes the window's messages).

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/installed.h"
#include "platform/platform_services.h"
#include "player/base/process_services.h"
#include "player/loading/sample_loading.h"
#include "player/organ/loaded_organ.h"
#include "player/pages/page_cache.h"
#include "player/program/command_line.h"
#include "player/program/player_entry.h"
#include "player/samples/sample_reading.h"
#include "player/settings/player_settings.h"

int main(int argc, char** argv) {
    using sonnarius::Installed;
    namespace program = sonnarius::program;

    // ---- Owners, lower layers first ----
    // platform (debugger output), foundation (start-up log, memory figures, core order), the organ
    // (the loaded organ and its perspective folders), settings (preferences, voicing, tuning),
    // then the sample readers, the page cache (whose service reads samples) and sample loading
    // (whose Source provider the page cache calls). Then the program's own: the per-register
    // tables and the run state, which the audio worker writes while it loads. Each is installed for
    // main's lifetime and goes in reverse order; the audio worker has been joined by then.
    sonnarius::platform::PlatformServices platformServices;
    Installed<sonnarius::platform::PlatformServices> installedPlatform(platformServices);
    sonnarius::base::ProcessServices processServices;
    Installed<sonnarius::base::ProcessServices> installedProcess(processServices);
    sonnarius::organ::LoadedOrgan loadedOrgan;
    Installed<sonnarius::organ::LoadedOrgan> installedOrgan(loadedOrgan);
    sonnarius::settings::PlayerSettings playerSettings;
    Installed<sonnarius::settings::PlayerSettings> installedSettings(playerSettings);
    sonnarius::samples::SampleReading sampleReading;
    const Installed<sonnarius::samples::SampleReading> installedSampleReading(sampleReading);
    sonnarius::snstream::PageCache pageCache;
    const sonnarius::snstream::PageCacheInstallation installedPageCache(pageCache);
    sonnarius::loading::SampleLoading sampleLoading;
    const Installed<sonnarius::loading::SampleLoading> installedSampleLoading(sampleLoading);
    program::RegisterTables registerTables;
    program::RunState runState;
    program::LogWindowSink window;
    program::StderrPrompter prompter;
    // ---- End of the owners ----

    program::PlayerEnvironment environment;
    environment.prompter = &prompter;
    environment.window = &window;
    environment.tables = &registerTables;
    environment.state = &runState;
    environment.processors = program::usableProcessorCount();
    environment.environmentKey = std::getenv("SONNARIUS_SAMPLE_KEY");
    environment.progressInPlace = ::isatty(STDERR_FILENO) != 0;

    const std::vector<std::string> args(argv, argv + argc);
    return program::runPlayer(args, environment);
}
