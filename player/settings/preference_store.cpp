#include "player/settings/preference_store.h"
#include "common/shown_name.h"

#include <stdexcept>
#include <system_error>

#include "common/identifier.h"
#include "common/mutex.h"
#include "platform/atomic_file.h"
#include "platform/debug_output.h"
#include "platform/kept_files.h"
#include "player/base/user_reporting.h"
#include "player/organ/organ_file_tag.h"
#include "player/settings/preferences_document.h"

namespace sonnarius::settings {

std::string organPreferencesFileName(const std::string& organId) {
    return std::string(platform::kept::preferencesPrefix) + sanitizeIdentifier(organId) + "-" + organ::organFileTag(organId) +
           std::string(platform::kept::profileEnd);
}

void PreferenceStore::setOrgan(const std::filesystem::path& settingsDirectory, const std::string& organId) {
    LockGuard lock(mutex_);
    if (organId.empty()) return;
    organId_ = organId;
    organPreferencesPath_ = settingsDirectory / organPreferencesFileName(organId);
    read_.reset();
}

std::string PreferenceStore::effectiveOrganId(const std::string& id) {
    LockGuard lock(mutex_);
    return id;
}

std::filesystem::path PreferenceStore::documentPath() {
    LockGuard lock(mutex_);
    return organPreferencesPath_;
}

std::string PreferenceStore::get(const std::string& key) {
    LockGuard lock(mutex_);
    return readValue(key);
}

bool PreferenceStore::set(const std::string& key, const std::string& rawJson) { return store(key, rawJson).empty(); }

std::string PreferenceStore::store(const std::string& key, const std::string& rawJson) {
    LockGuard lock(mutex_);
    return storeValue(key, rawJson);
}

std::string PreferenceStore::setValueAside(const std::string& key, const std::string& replacement,
                                          std::filesystem::path& keptAs) {
    LockGuard lock(mutex_);
    keptAs.clear();
    if (organPreferencesPath_.empty() || organId_.empty()) return "no organ preferences are bound";
    PreferenceValues values;
    try {
        values = readPreferencesFile(organPreferencesPath_, organId_, kOrganPreferencesFormat, true);
    } catch (const std::exception& e) {
        return "the organ preferences " + shownName(organPreferencesPath_) + " cannot be read (" + e.what() + ")";
    }
    const auto it = values.find(key);
    if (it == values.end() || it->second.empty()) return {};
    std::filesystem::path base = organPreferencesPath_;
    base += "." + key;
    if (std::string error = platform::keepDamagedCopy(base, it->second, keptAs); !error.empty()) return error;
    if (replacement.empty()) {
        values.erase(it);
    } else {
        it->second = replacement;
    }
    if (const std::string error = writePreferencesFile(organPreferencesPath_, organId_, values, kOrganPreferencesFormat);
        !error.empty())
        return "the organ preferences could not be saved: " + error;
    read_ = std::move(values);
    return {};
}

void PreferenceStore::reportOnce(const std::string& text) {
    if (reported_.insert(text).second) base::userReporter().showStatus(text);
}

std::string PreferenceStore::readValue(const std::string& key) {
    if (!read_) {
        read_.emplace();
        try {
            *read_ = readPreferencesFile(organPreferencesPath_, organId_, kOrganPreferencesFormat, true);
        } catch (const PreferencesReadError& e) {
            reportOnce("Organ preferences could not be read (" + std::string(e.what()) +
                       "): " + shownName(organPreferencesPath_));
        } catch (const std::exception& e) {
            reportOnce("Organ preferences unusable (" + std::string(e.what()) +
                       "): " + shownName(organPreferencesPath_.filename()) + " will be set aside at the next save");
        }
    }
    const auto it = read_->find(key);
    return it == read_->end() ? std::string() : it->second;
}

bool PreferenceStore::writeValue(const std::string& key, const std::string& rawJson) {
    return storeValue(key, rawJson).empty();
}

std::string PreferenceStore::storeValue(const std::string& key, const std::string& rawJson) {
    if (key.empty() || key.size() > kMaxPreferenceKeyBytes)
        return "\"" + key.substr(0, kMaxPreferenceKeyBytes) + "\" is no preference key (1 to " +
               std::to_string(kMaxPreferenceKeyBytes) + " bytes)";
    if (organPreferencesPath_.empty() || organId_.empty()) return "no organ preferences are bound";
    if (rawJson.size() > kMaxPreferenceValueBytes)
        return "cannot store \"" + key + "\" in " + shownName(organPreferencesPath_) + ": it is " +
               std::to_string(rawJson.size()) + " bytes, more than the " + std::to_string(kMaxPreferenceValueBytes) +
               " a stored value may hold";
    PreferenceValues values;
    try {
        values = readPreferencesFile(organPreferencesPath_, organId_, kOrganPreferencesFormat, true);
    } catch (const PreferencesReadError& e) {
        // Unread is not damaged: the file stays as it is and this save fails.
        const std::string why = "Organ preferences could not be read (" + std::string(e.what()) +
                                "): " + shownName(organPreferencesPath_) + "; nothing was saved";
        reportOnce(why);
        return why;
    } catch (const std::exception& e) {
        // Keep the damaged bytes for the user, each damaged document under a name of its own, and
        // start a fresh document, so no later save is lost.
        std::filesystem::path aside;
        const std::string moved = platform::setAsideDamagedFile(organPreferencesPath_, aside);
        if (!moved.empty()) {
            debugOutput("Sonnarius: damaged organ preferences could not be moved aside: " + moved + "\n");
            const std::string why = "Organ preferences were damaged (" + std::string(e.what()) +
                                    ") and could not be set aside: " + moved + "; nothing was saved";
            reportOnce(why);
            return why;
        }
        // Told every time: each set-aside file is a new one the user may want to look at.
        base::userReporter().showStatus("Organ preferences were damaged (" + std::string(e.what()) + "); kept as " +
                                        shownName(aside.filename()) + " and started afresh");
    }
    values[key] = rawJson;
    const std::string error = writePreferencesFile(organPreferencesPath_, organId_, values, kOrganPreferencesFormat);
    if (error.empty()) {
        read_ = std::move(values);
        return {};
    }
    reportOnce("Organ preferences could not be saved (" + error + "); the previous settings are kept");
    return error;
}

}  // namespace sonnarius::settings
