#pragma once
#include <filesystem>
#include <functional>
#include <string>

#include "player/registration/setter.h"
#include "player/registration/stored_profiles.h"

namespace sonnarius::settings {
class PreferenceStore;
}

// The setter's steps in the player's life: loaded with the organ, stored when the player ends
// (stored_profiles.h).
namespace sonnarius::registration {

struct SetterStartup {
    std::string organId;
    std::filesystem::path pointerPath;  // where saving or loading a profile file records its path
    std::string profileSource;          // "setter file", "stored profile" or "none"
};

// Audio worker, after the logic is loaded and before the engine runs: reads the configuration
// from the organ text, makes the settings folder and binds the preferences (when given) to the
// organ, and loads the setter with the profile of the organ's setter file when that file is valid,
// else with the profile stored when the player last ended. A damaged or unfitting profile never
// stops the start; every warning goes to the start log and to the person (warnAtStartup):
// - a setter file that is invalid or foreign: "WARNING: setter file <path> ignored: <reason>";
// - its profile refused whole: "WARNING: setter file <path> ignored: setter profile refused:
//   <reason>"; entries of it that do not fit are left out: "WARNING: setter file <path>: left out
//   <entry>: <reason>; ..." (the file, another tool's, is never changed);
// - the stored profile refused whole: "WARNING: stored setter profile ignored: <reason> (stored as
//   ...; kept as <file>)", the key then emptied; with entries left out: "WARNING: stored setter
//   profile: left out ...", the key then holding what was kept (setStoredProfileAside).
// Logs which profile it took and why ("Setter profile: from the setter file <path> (<why>)", "...
// from the stored preferences <document> (<why>)" or "Setter profile: none (<why>)"), then "Setter
// loaded: <n> sequence slots, <n> generals". At the end only changes are stored (stored_profiles.h),
// so a setter file's profile, whole or what a damaged one left, never replaces the stored one
// unless the person changed it. Throws std::runtime_error "Setter
// initialization failed: <reason>" when the bank refuses the configuration, and the configuration
// reader's errors. An empty settings folder loads the setter empty, touching no file (an offline
// render's choice).
SetterStartup loadSetterAtStartup(Setter& setter, const std::string& organText, const SetterLogic& logic,
                                  const std::filesystem::path& settingsDirectory,
                                  settings::PreferenceStore* preferences, const StartupLogSink& log);

}  // namespace sonnarius::registration
