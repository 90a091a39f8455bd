#include "tools/command_registry.h"

#include "common/installed.h"
#include "platform/platform_services.h"
#include "player/base/process_services.h"
#include "player/organ/loaded_organ.h"
#include "player/settings/player_settings.h"

#include <algorithm>
#include <exception>
#include <iostream>

namespace sonnarius::tool {

std::map<std::string, Command>& commands() {
    static std::map<std::string, Command> all;
    return all;
}

bool takeOption(Args& args, const std::string& flag, std::string& value) {
    auto it = std::find(args.begin(), args.end(), flag);
    if (it == args.end()) return false;
    if (it + 1 == args.end()) throw UsageError{flag + " needs a value"};
    value = *(it + 1);
    args.erase(it, it + 2);
    return true;
}

bool takeSwitch(Args& args, const std::string& flag) {
    auto it = std::find(args.begin(), args.end(), flag);
    if (it == args.end()) return false;
    args.erase(it);
    return true;
}

}  // namespace sonnarius::tool

namespace {
void printUsage() {
    std::cerr << "usage: sntool COMMAND [ARGS]\n";
    for (const auto& [name, cmd] : sonnarius::tool::commands()) std::cerr << "  sntool " << cmd.usage << "\n";
}
}  // namespace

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

    if (argc < 2) {
        printUsage();
        return 2;
    }
    auto it = commands().find(argv[1]);
    if (it == commands().end()) {
        std::cerr << "sntool: unknown command " << argv[1] << "\n";
        printUsage();
        return 2;
    }
    Args args(argv + 2, argv + argc);
    try {
        return it->second.run(args);
    } catch (const UsageError& e) {
        std::cerr << e.message << "\nusage: sntool " << it->second.usage << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
