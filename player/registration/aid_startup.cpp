#include "player/registration/aid_startup.h"

#include <stdexcept>

#include "platform/debug_sink.h"
#include "player/settings/preference_store.h"

namespace sonnarius::registration {

namespace {

std::string stored(settings::PreferenceStore* preferences, const char* key) {
    return preferences != nullptr ? preferences->get(key) : std::string();
}

}  // namespace

void loadCrescendoAtStartup(Crescendo& crescendo, const std::string& organText, logic::LogicRuntime& runtime,
                            settings::PreferenceStore* preferences, const std::function<void(const std::string&)>& log) {
    std::string error;
    try {
        const std::string profile = stored(preferences, kCrescendoPreferenceKey);
        bool loaded = crescendo.load(organText, runtime, profile, error);
        if (!loaded && error.empty()) return;  // the organ has no crescendo
        if (!loaded && !profile.empty()) {
            if (log) log("WARNING: stored crescendo profile ignored: " + error);
            loaded = crescendo.load(organText, runtime, std::string(), error);
        }
        if (!loaded) throw std::runtime_error(error);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Crescendo initialization: ") + e.what() +
                                 ". Export the logic.json again from the updated Designer.");
    }
    if (log) log("Crescendo loaded: " + std::to_string(crescendo.steps()) + " steps");
}

void loadCombinationsAtStartup(RomanticCombinations& combinations, const std::string& organText,
                               logic::LogicRuntime& runtime, settings::PreferenceStore* preferences,
                               const std::function<void(const std::string&)>& log) {
    std::string error;
    if (!combinations.load(organText, runtime, stored(preferences, kCombinationsPreferenceKey), error)) {
        if (error.empty()) return;  // the organ has no historical combinations
        throw std::runtime_error("Historical combinations: " + error +
                                 ". Export logic.json again from the updated Designer.");
    }
    if (log) {
        log("Historical combinations loaded: " + std::to_string(combinations.combinationCount()) + " buttons / " +
            std::to_string(combinations.switchCount()) + " switches");
    }
}

bool saveAidPreferences(const Crescendo* crescendo, const RomanticCombinations* combinations,
                        settings::PreferenceStore& preferences) {
    bool ok = true;
    if (crescendo != nullptr) {
        if (const auto view = crescendo->view();
            view != nullptr && !preferences.set(kCrescendoPreferenceKey, view->profileText)) {
            debugOutput("Sonnarius: failed to save crescendo organ preferences\n");
            ok = false;
        }
    }
    if (combinations != nullptr) {
        if (const auto view = combinations->view();
            view != nullptr && !preferences.set(kCombinationsPreferenceKey, view->profileText)) {
            debugOutput("Sonnarius: failed to save combinations organ preferences\n");
            ok = false;
        }
    }
    return ok;
}

}  // namespace sonnarius::registration
