#include "tools/command_help.h"

#include "common/installed.h"
#include "platform/platform_services.h"
#include "player/base/process_services.h"
#include "player/loading/sample_loading.h"
#include "player/organ/loaded_organ.h"
#include "player/pages/page_cache.h"
#include "player/samples/sample_reading.h"
#include "player/settings/player_settings.h"

int main(int argc, char** argv) {
    using namespace sonnarius::tool;
    using sonnarius::Installed;

    // ---- Owners of platform, base, organ and settings ----
    // The process-wide state every command may reach, made before anything runs, lower layers
    // first: platform (debugger output), base (start-up log, memory figures, core order, what the
    // user is told), organ (the loaded organ and its perspective folders), settings (preference
    // store, engine rank table, voicing ring, organ settings). Each is installed for main's
    // lifetime; they go in reverse order when main returns, after the command stopped its threads.
    sonnarius::platform::PlatformServices platformServices;
    Installed<sonnarius::platform::PlatformServices> installedPlatform(platformServices);
    sonnarius::base::ProcessServices processServices;
    Installed<sonnarius::base::ProcessServices> installedProcess(processServices);
    sonnarius::organ::LoadedOrgan loadedOrgan;
    Installed<sonnarius::organ::LoadedOrgan> installedOrgan(loadedOrgan);
    sonnarius::settings::PlayerSettings playerSettings;
    Installed<sonnarius::settings::PlayerSettings> installedSettings(playerSettings);
    // ---- End of the platform .. settings owners ----

    // The player's sample state, above them: the sample readers, then the page cache (whose
    // service reads samples), then sample loading (which wires its Source data provider into the
    // page cache when a command installs the sample source hooks). They go in reverse order: the
    // page cache's installation stops its service threads before anything they read is gone.
    sonnarius::samples::SampleReading sampleReading;
    const Installed<sonnarius::samples::SampleReading> installedSampleReading(sampleReading);
    sonnarius::snstream::PageCache pageCache;
    const sonnarius::snstream::PageCacheInstallation installedPageCache(pageCache);
    // Streamed container entries take their memory from the page cache's chunk I/O service
    // (started by the command that plans a loading mode).
    const sonnarius::snstream::ChunkRegionsInstallation installedChunkRegions(sampleReading, pageCache.chunkRegions);
    sonnarius::loading::SampleLoading sampleLoading;
    const Installed<sonnarius::loading::SampleLoading> installedSampleLoading(sampleLoading);

    if (const auto done = handleHelpOrUnknown(argc, argv)) return *done;
    return runNamedCommand(argc, argv);
}
