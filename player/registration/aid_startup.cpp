#include "player/registration/aid_startup.h"

#include <stdexcept>

#include "player/registration/setter_logic.h"
#include "player/settings/preference_store.h"

namespace sonnarius::registration {

namespace {

constexpr const char* kCrescendoExport = ". Export the logic.json again from the updated Designer.";
constexpr const char* kCombinationsExport = ". Export logic.json again from the updated Designer.";

// Loads an aid with `profile`, and without it when that is refused: the refusal is said with
// `aside` after it (where the refused text went). False with `error` when the aid does not load
// even without a profile; false with an empty `error` when the organ does not have it. `taken` gets
// the profile the aid loaded.
template <typename Load>
bool loadWithProfile(const Load& load, const std::string& profile, const char* what, const StartupLogSink& log,
                     const std::function<std::string()>& aside, std::string& error, std::string* taken = nullptr) {
    if (load(profile, error)) {
        if (taken != nullptr) *taken = profile;
        return true;
    }
    if (error.empty() || profile.empty()) return false;
    const std::string refused = error;
    if (!load(std::string(), error)) return false;  // the aid's own fault: its message stops the start
    warnAtStartup(log,
                  std::string("WARNING: stored ") + what + " profile ignored: " + refused + (aside ? aside() : ""));
    return true;
}

// The stored profile of `key`, checked by `load` on an aid of its own; refused, it is set aside.
template <typename Load>
std::string checkStoredProfile(const Load& load, settings::PreferenceStore* preferences, const char* key,
                               const char* what, const StartupLogSink& log, std::string& error, bool& present) {
    const std::string stored = preferences != nullptr ? preferences->get(key) : std::string();
    std::string taken;
    present = loadWithProfile(
        load, stored, what, log, [&] { return setStoredProfileAside(*preferences, key, {}); }, error, &taken);
    return taken;
}

}  // namespace

std::string readCrescendoProfileOfRun(const std::string& organText, logic::LogicRuntime& runtime,
                                      settings::PreferenceStore* preferences, const StartupLogSink& log) {
    Crescendo probe;
    std::string error;
    try {
        const auto load = [&](const std::string& profile, std::string& e) {
            return probe.load(organText, runtime, profile, e);
        };
        bool present = false;
        std::string taken =
            checkStoredProfile(load, preferences, kCrescendoPreferenceKey, "crescendo", log, error, present);
        if (!present && !error.empty()) throw std::runtime_error(error);
        return taken;  // empty too when the organ has no crescendo
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Crescendo initialization: ") + e.what() + kCrescendoExport);
    }
}

std::string readCombinationsProfileOfRun(const std::string& organText, logic::LogicRuntime& runtime,
                                         settings::PreferenceStore* preferences, const StartupLogSink& log) {
    RomanticCombinations probe;
    std::string error;
    const auto load = [&](const std::string& profile, std::string& e) {
        return probe.load(organText, runtime, profile, e);
    };
    bool present = false;
    std::string taken = checkStoredProfile(load, preferences, kCombinationsPreferenceKey, "historical combinations",
                                           log, error, present);
    if (!present && !error.empty()) throw std::runtime_error("Historical combinations: " + error + kCombinationsExport);
    return taken;
}

AidProfilesOfRun readAidProfilesOfRun(const std::string& organText, logic::LogicRuntime& runtime,
                                      const std::filesystem::path& settingsDirectory,
                                      settings::PreferenceStore* preferences, const StartupLogSink& log) {
    AidProfilesOfRun profiles;
    profiles.setter =
        readSetterProfileOfRun(organText, RuntimeSetterLogic(runtime), settingsDirectory, preferences, log);
    // The setter binds the preferences to the organ; without a settings folder none are read.
    if (settingsDirectory.empty()) preferences = nullptr;
    profiles.crescendo = readCrescendoProfileOfRun(organText, runtime, preferences, log);
    profiles.combinations = readCombinationsProfileOfRun(organText, runtime, preferences, log);
    return profiles;
}

void loadCrescendoAtStartup(Crescendo& crescendo, const std::string& organText, logic::LogicRuntime& runtime,
                            const std::string& profile, const StartupLogSink& log) {
    std::string error;
    try {
        const auto load = [&](const std::string& p, std::string& e) {
            return crescendo.load(organText, runtime, p, e);
        };
        if (!loadWithProfile(load, profile, "crescendo", log, {}, error)) {
            if (error.empty()) return;  // the organ has no crescendo
            throw std::runtime_error(error);
        }
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Crescendo initialization: ") + e.what() + kCrescendoExport);
    }
    if (log) log("Crescendo loaded: " + std::to_string(crescendo.steps()) + " steps");
}

void loadCombinationsAtStartup(RomanticCombinations& combinations, const std::string& organText,
                               logic::LogicRuntime& runtime, const std::string& profile, const StartupLogSink& log) {
    std::string error;
    const auto load = [&](const std::string& p, std::string& e) { return combinations.load(organText, runtime, p, e); };
    if (!loadWithProfile(load, profile, "historical combinations", log, {}, error)) {
        if (error.empty()) return;  // the organ has no historical combinations
        throw std::runtime_error("Historical combinations: " + error + kCombinationsExport);
    }
    if (log) {
        log("Historical combinations loaded: " + std::to_string(combinations.combinationCount()) + " buttons / " +
            std::to_string(combinations.switchCount()) + " switches");
    }
}

}  // namespace sonnarius::registration
