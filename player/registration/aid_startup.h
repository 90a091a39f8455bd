#pragma once
#include <functional>
#include <string>

#include "player/registration/crescendo.h"
#include "player/registration/romantic_combinations.h"

namespace sonnarius::logic {
class LogicRuntime;
}
namespace sonnarius::settings {
class PreferenceStore;
}

// The crescendo's and the historical combinations' steps in the player's life: loaded with the
// logic after the setter, their profiles stored in the organ's preferences when the player ends.
namespace sonnarius::registration {

inline constexpr const char* kCrescendoPreferenceKey = "crescendo";
inline constexpr const char* kCombinationsPreferenceKey = "combinations";

// Audio worker, after the setter and before the engine runs. Loads the crescendo (when the organ
// has one) with the profile stored under "crescendo"; a stored profile it refuses is logged
// ("WARNING: stored crescendo profile ignored: <reason>") and the crescendo is loaded without it.
// Logs "Crescendo loaded: <steps> steps". Throws "Crescendo initialization: <reason>. Export the
// logic.json again from the updated Designer." `preferences` may be null.
void loadCrescendoAtStartup(Crescendo& crescendo, const std::string& organText, logic::LogicRuntime& runtime,
                            settings::PreferenceStore* preferences, const std::function<void(const std::string&)>& log);

// The same for the combinations with the programs stored under "combinations". Logs "Historical
// combinations loaded: <n> buttons / <n> switches". Throws "Historical combinations: <reason>.
// Export logic.json again from the updated Designer."
void loadCombinationsAtStartup(RomanticCombinations& combinations, const std::string& organText,
                               logic::LogicRuntime& runtime, settings::PreferenceStore* preferences,
                               const std::function<void(const std::string&)>& log);

// Main thread, after the engine stopped: stores the profiles of the loaded aids (either may be
// null). False (with "Sonnarius: failed to save crescendo/combinations organ preferences" on the
// debugger output) when the store refused one.
bool saveAidPreferences(const Crescendo* crescendo, const RomanticCombinations* combinations,
                        settings::PreferenceStore& preferences);

}  // namespace sonnarius::registration
