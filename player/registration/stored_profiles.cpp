#include "player/registration/stored_profiles.h"

#include <filesystem>

#include "platform/debug_sink.h"
#include "player/base/user_reporter.h"
#include "player/registration/crescendo.h"
#include "player/registration/romantic_combinations.h"
#include "player/registration/setter.h"
#include "player/settings/preference_store.h"

namespace sonnarius::registration {

void warnAtStartup(const StartupLogSink& log, const std::string& line) {
    if (log) log(line);
    base::userReporter().showStatus(line);
}

std::string setStoredProfileAside(settings::PreferenceStore& preferences, const std::string& key,
                                  const std::string& replacement) {
    const std::string where = "stored as \"" + key + "\" in " + preferences.documentPath().string();
    std::filesystem::path kept;
    const std::string error = preferences.setValueAside(key, replacement, kept);
    if (!error.empty()) return " (" + where + "; left in place: " + error + ")";
    if (kept.empty()) return " (" + where + ")";
    return " (" + where + "; kept as " + kept.filename().string() + ")";
}

namespace {

// Stores `text` under `key` unless it is empty or already stored.
bool store(settings::PreferenceStore& preferences, const char* key, const std::string& text, const char* aid) {
    if (text.empty() || preferences.get(key) == text) return true;
    if (preferences.set(key, text)) return true;
    debugOutput(std::string("Sonnarius: failed to save ") + aid + " organ preferences\n");
    return false;
}

}  // namespace

bool storeProfilesAtExit(const Setter* setter, const Crescendo* crescendo, const RomanticCombinations* combinations,
                         const ProfilesToStore& which, settings::PreferenceStore& preferences) {
    bool ok = true;
    if (setter != nullptr && which.setter && setter->loaded()) {
        if (const auto text = setter->profileJson(); text != nullptr)
            ok = store(preferences, kSetterPreferenceKey, *text, "setter") && ok;
    }
    if (crescendo != nullptr && which.crescendo) {
        if (const auto view = crescendo->view(); view != nullptr)
            ok = store(preferences, kCrescendoPreferenceKey, view->profileText, "crescendo") && ok;
    }
    if (combinations != nullptr && which.combinations) {
        if (const auto view = combinations->view(); view != nullptr)
            ok = store(preferences, kCombinationsPreferenceKey, view->profileText, "combinations") && ok;
    }
    return ok;
}

}  // namespace sonnarius::registration
