#include "player/registration/aid_startup.h"

#include <stdexcept>

#include "player/settings/preference_store.h"

namespace sonnarius::registration {

namespace {

std::string stored(settings::PreferenceStore* preferences, const char* key) {
    return preferences != nullptr ? preferences->get(key) : std::string();
}

// Loads an aid with its stored profile, and without it when that is refused: the refused profile
// is set aside and the person told. False with `error` when the aid does not load even without a
// profile; false with an empty `error` when the organ does not have it.
template <typename Load>
bool loadWithStoredProfile(const Load& load, settings::PreferenceStore* preferences, const char* key,
                           const char* what, const StartupLogSink& log, std::string& error) {
    const std::string profile = stored(preferences, key);
    if (load(profile, error)) return true;
    if (error.empty() || profile.empty()) return false;
    const std::string refused = error;
    if (!load(std::string(), error)) return false;  // the aid's own fault: its message stops the start
    warnAtStartup(log, std::string("WARNING: stored ") + what + " profile ignored: " + refused +
                           setStoredProfileAside(*preferences, key, {}));
    return true;
}

}  // namespace

void loadCrescendoAtStartup(Crescendo& crescendo, const std::string& organText, logic::LogicRuntime& runtime,
                            settings::PreferenceStore* preferences, const StartupLogSink& log) {
    std::string error;
    try {
        const auto load = [&](const std::string& profile, std::string& e) {
            return crescendo.load(organText, runtime, profile, e);
        };
        if (!loadWithStoredProfile(load, preferences, kCrescendoPreferenceKey, "crescendo", log, error)) {
            if (error.empty()) return;  // the organ has no crescendo
            throw std::runtime_error(error);
        }
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Crescendo initialization: ") + e.what() +
                                 ". Export the logic.json again from the updated Designer.");
    }
    if (log) log("Crescendo loaded: " + std::to_string(crescendo.steps()) + " steps");
}

void loadCombinationsAtStartup(RomanticCombinations& combinations, const std::string& organText,
                               logic::LogicRuntime& runtime, settings::PreferenceStore* preferences,
                               const StartupLogSink& log) {
    std::string error;
    const auto load = [&](const std::string& profile, std::string& e) {
        return combinations.load(organText, runtime, profile, e);
    };
    if (!loadWithStoredProfile(load, preferences, kCombinationsPreferenceKey, "historical combinations", log,
                               error)) {
        if (error.empty()) return;  // the organ has no historical combinations
        throw std::runtime_error("Historical combinations: " + error +
                                 ". Export logic.json again from the updated Designer.");
    }
    if (log) {
        log("Historical combinations loaded: " + std::to_string(combinations.combinationCount()) + " buttons / " +
            std::to_string(combinations.switchCount()) + " switches");
    }
}

}  // namespace sonnarius::registration
