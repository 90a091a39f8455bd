#pragma once
#include <filesystem>
#include <functional>
#include <string>

#include "player/registration/setter.h"

namespace sonnarius::settings {
class PreferenceStore;
}

// The setter's steps in the player's life: loaded with the organ, saved when the player ends.
namespace sonnarius::registration {

using StartupLogSink = std::function<void(const std::string&)>;

struct SetterStartup {
    std::string organId;
    std::filesystem::path pointerPath;  // where saving or loading a profile file records its path
    std::string profileSource;          // "setter file", "stored profile" or "none"
};

// Audio worker, after the logic is loaded and before the engine runs: reads the configuration
// from the organ text, makes the settings folder and binds the preferences (when given) to the
// organ, and loads the setter with the profile of the organ's setter file when that file is valid
// ("WARNING: existing setter/marker file is invalid or belongs to another organ" otherwise), else
// with the profile stored when the player last ended ("WARNING: stored setter profile ignored:
// <reason>" when the bank refuses that one). Logs "Setter loaded: <n> sequence slots, <n>
// generals". Throws std::runtime_error "Setter initialization failed: <reason>" when the bank
// refuses the configuration or the setter file's profile, and the configuration reader's errors.
// An empty settings folder loads the setter empty, touching no file (an offline render's choice).
SetterStartup loadSetterAtStartup(Setter& setter, const std::string& organText, const SetterLogic& logic,
                                  const std::filesystem::path& settingsDirectory,
                                  settings::PreferenceStore* preferences, const StartupLogSink& log);

// The preference key of the profile saved when the player ends.
inline constexpr const char* kSetterPreferenceKey = "setter";

// Main thread, after the engine stopped: stores a loaded setter's profile text under "setter".
// True when stored or when there is nothing to store; false (with "Sonnarius: failed to save setter
// organ preferences" on the debugger output) when the store refused it.
bool saveSetterPreference(const Setter& setter, settings::PreferenceStore& preferences);

}  // namespace sonnarius::registration
