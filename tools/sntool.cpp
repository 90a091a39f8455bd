#include "tools/command_help.h"

#include "common/installed.h"
#include "platform/platform_services.h"
#include "player/base/process_services.h"
#include "player/organ/loaded_organ.h"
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

    if (const auto done = handleHelpOrUnknown(argc, argv)) return *done;
    return runNamedCommand(argc, argv);
}
