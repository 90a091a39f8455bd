#pragma once
#include <filesystem>
#include <functional>
#include <string>

#include "player/registration/crescendo.h"
#include "player/registration/romantic_combinations.h"
#include "player/registration/setter_startup.h"
#include "player/registration/stored_profiles.h"

namespace sonnarius::logic {
class LogicRuntime;
}
namespace sonnarius::settings {
class PreferenceStore;
}

// The crescendo's and the historical combinations' steps in the player's life: their stored
// profiles read and checked by the start before any sample loads, loaded with the logic after the
// setter, stored in the organ's preferences when the player ends (stored_profiles.h).
namespace sonnarius::registration {

// Main thread, before any sample loads, after the setter's profile (readSetterProfileOfRun), with
// the logic as the start checked it: the profile stored under "crescendo", checked against a
// crescendo of its own over `runtime`. A stored profile it refuses is kept in a file of its own and
// taken out of the preferences (setStoredProfileAside), and the person is told (warnAtStartup):
// "WARNING: stored crescendo profile ignored: <reason> (stored as ...; kept as <file>)". The
// profile the crescendo loads: empty when none is stored, it was refused, or the organ has no
// crescendo. Throws "Crescendo initialization: <reason>. Export the logic.json again from the
// updated Designer." when it cannot load even without the profile. `preferences` may be null.
std::string readCrescendoProfileOfRun(const std::string& organText, logic::LogicRuntime& runtime,
                                      settings::PreferenceStore* preferences, const StartupLogSink& log);

// The same for the programs stored under "combinations" ("WARNING: stored historical combinations
// profile ignored: ..."; "Historical combinations: <reason>. Export logic.json again from the
// updated Designer.").
std::string readCombinationsProfileOfRun(const std::string& organText, logic::LogicRuntime& runtime,
                                         settings::PreferenceStore* preferences, const StartupLogSink& log);

// The profiles a player's run starts its aids with, read once and checked by the start before any
// sample loads; the aids load these texts and never read the setter file or the preferences again.
struct AidProfilesOfRun {
    SetterProfileOfRun setter;
    std::string crescendo;     // empty: none
    std::string combinations;  // empty: none
};

// The three in the order the aids load (the setter's, the crescendo's, the combinations'), over one
// logic runtime compiled from the document the start read. Throws what each throws.
AidProfilesOfRun readAidProfilesOfRun(const std::string& organText, logic::LogicRuntime& runtime,
                                      const std::filesystem::path& settingsDirectory,
                                      settings::PreferenceStore* preferences, const StartupLogSink& log);

// Audio worker, after the setter and before the engine runs: loads the crescendo (when the organ has
// one) with the profile the start read; one this logic refuses after all is said ("WARNING: stored
// crescendo profile ignored: <reason>") and the crescendo loads without it. Logs "Crescendo loaded:
// <steps> steps". Throws "Crescendo initialization: <reason>. Export the logic.json again from the
// updated Designer." when it cannot load even without the profile. Reads no file.
void loadCrescendoAtStartup(Crescendo& crescendo, const std::string& organText, logic::LogicRuntime& runtime,
                            const std::string& profile, const StartupLogSink& log);

// The same for the combinations. Logs "Historical combinations loaded: <n> buttons / <n>
// switches". Throws "Historical combinations: <reason>. Export logic.json again from the updated
// Designer." when they cannot load without a profile.
void loadCombinationsAtStartup(RomanticCombinations& combinations, const std::string& organText,
                               logic::LogicRuntime& runtime, const std::string& profile, const StartupLogSink& log);

}  // namespace sonnarius::registration
