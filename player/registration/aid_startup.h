#pragma once
#include <functional>
#include <string>

#include "player/registration/crescendo.h"
#include "player/registration/romantic_combinations.h"
#include "player/registration/stored_profiles.h"

namespace sonnarius::logic {
class LogicRuntime;
}
namespace sonnarius::settings {
class PreferenceStore;
}

// The crescendo's and the historical combinations' steps in the player's life: loaded with the
// logic after the setter, their profiles stored in the organ's preferences when the player ends
// (stored_profiles.h).
namespace sonnarius::registration {

// Audio worker, after the setter and before the engine runs. Loads the crescendo (when the organ
// has one) with the profile stored under "crescendo"; a stored profile it refuses is kept in a file
// of its own and taken out of the preferences (setStoredProfileAside), the crescendo loads without
// it, and the person is told (warnAtStartup): "WARNING: stored crescendo profile ignored: <reason>
// (stored as ...; kept as <file>)". Logs "Crescendo loaded: <steps> steps". Throws "Crescendo
// initialization: <reason>. Export the logic.json again from the updated Designer." when it cannot
// load even without the profile. `preferences` may be null.
void loadCrescendoAtStartup(Crescendo& crescendo, const std::string& organText, logic::LogicRuntime& runtime,
                            settings::PreferenceStore* preferences, const StartupLogSink& log);

// The same for the combinations with the programs stored under "combinations" ("WARNING: stored
// historical combinations profile ignored: ..."). Logs "Historical combinations loaded: <n>
// buttons / <n> switches". Throws "Historical combinations: <reason>. Export logic.json again from
// the updated Designer." when they cannot load without a stored profile.
void loadCombinationsAtStartup(RomanticCombinations& combinations, const std::string& organText,
                               logic::LogicRuntime& runtime, settings::PreferenceStore* preferences,
                               const StartupLogSink& log);

}  // namespace sonnarius::registration
