#include "player/registration/stored_profiles.h"
#include "common/shown_name.h"

#include <filesystem>

#include "player/base/user_reporting.h"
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
    const std::string where = "stored as \"" + key + "\" in " + shownName(preferences.documentPath());
    std::filesystem::path kept;
    const std::string error = preferences.setValueAside(key, replacement, kept);
    if (!error.empty()) return " (" + where + "; left in place: " + error + ")";
    if (kept.empty()) return " (" + where + ")";
    return " (" + where + "; kept as " + shownName(kept.filename()) + ")";
}

namespace {

// Stores `text` under `key` unless it is empty or already stored; a refusal goes to `failures`.
void store(settings::PreferenceStore& preferences, const char* key, const std::string& text, const char* aid,
           std::vector<std::string>& failures) {
    if (text.empty() || preferences.get(key) == text) return;
    if (const std::string error = preferences.store(key, text); !error.empty())
        failures.push_back(std::string("the ") + aid + " profile was not stored: " + error);
}

}  // namespace

std::vector<std::string> storeProfilesAtExit(const Setter* setter, const Crescendo* crescendo,
                                             const RomanticCombinations* combinations, const ProfilesToStore& which,
                                             settings::PreferenceStore& preferences) {
    std::vector<std::string> failures;
    if (setter != nullptr && which.setter && setter->changedSinceLoad()) {
        if (const auto text = setter->profileJson(); text != nullptr)
            store(preferences, kSetterPreferenceKey, *text, "setter", failures);
    }
    if (crescendo != nullptr && which.crescendo && crescendo->changedSinceLoad()) {
        if (const auto view = crescendo->view(); view != nullptr)
            store(preferences, kCrescendoPreferenceKey, view->profileText, "crescendo", failures);
    }
    if (combinations != nullptr && which.combinations && combinations->changedSinceLoad()) {
        if (const auto view = combinations->view(); view != nullptr)
            store(preferences, kCombinationsPreferenceKey, view->profileText, "historical combinations", failures);
    }
    return failures;
}

}  // namespace sonnarius::registration
