#include "player/registration/setter_startup.h"

#include <stdexcept>
#include <system_error>

#include "common/json_parser.h"
#include "platform/debug_sink.h"
#include "player/organ/organ_identity.h"
#include "player/registration/setter_files.h"
#include "player/settings/preference_store.h"

namespace sonnarius::registration {

SetterStartup loadSetterAtStartup(Setter& setter, const std::string& organText, const SetterLogic& logic,
                                  const std::filesystem::path& settingsDirectory,
                                  settings::PreferenceStore* preferences, const StartupLogSink& log) {
    const SetterConfig config = readSetterConfig(organText);
    SetterStartup startup;
    startup.organId = config.organId;
    startup.profileSource = "none";
    std::string profile;
    std::error_code ignored;  // a folder that cannot be made shows as files that are not written
    if (settingsDirectory.empty()) preferences = nullptr;
    if (!settingsDirectory.empty()) {
        std::filesystem::create_directories(settingsDirectory, ignored);
        if (preferences != nullptr) preferences->setOrgan(settingsDirectory, config.organId);
        const std::string effectiveId =
            preferences != nullptr ? preferences->effectiveOrganId(config.organId) : config.organId;
        startup.pointerPath = setterPointerPath(settingsDirectory, effectiveId);
    }
    const std::filesystem::path setterFile =
        settingsDirectory.empty() ? std::filesystem::path() : setterFilePath(settingsDirectory, config.organId);
    if (!setterFile.empty() && std::filesystem::exists(setterFile, ignored)) {
        SetterMarkers markers;
        if (readSetterMarkers(setterFile, config.organId, organ::computeVoicingIdentity(parseJson(organText)),
                              markers)) {
            profile = markers.setterProfile;
            startup.profileSource = "setter file";
        } else if (log) {
            log("WARNING: existing setter/marker file is invalid or belongs to another organ");
        }
    }
    std::string error;
    std::string storedRefused;
    if (profile.empty() && preferences != nullptr) {
        // What the player stored when it last ended: without it the stores of the last session
        // would be saved and never seen again.
        const std::string stored = preferences->get(kSetterPreferenceKey);
        if (!stored.empty()) {
            if (setter.load(config, logic, stored, error)) {
                startup.profileSource = "stored profile";
            } else {
                storedRefused = error;
            }
        }
    }
    if (!setter.loaded() && !setter.load(config, logic, profile, error)) {
        throw std::runtime_error("Setter initialization failed: " + error);
    }
    if (!storedRefused.empty() && log) log("WARNING: stored setter profile ignored: " + storedRefused);
    if (log) {
        log("Setter loaded: " + std::to_string(setter.sequenceSlotCount()) + " sequence slots, " +
            std::to_string(setter.generalCount()) + " generals");
    }
    return startup;
}

bool saveSetterPreference(const Setter& setter, settings::PreferenceStore& preferences) {
    if (!setter.loaded()) return true;
    const std::shared_ptr<const std::string> text = setter.profileJson();
    if (text == nullptr || text->empty()) return true;
    if (preferences.set(kSetterPreferenceKey, *text)) return true;
    debugOutput("Sonnarius: failed to save setter organ preferences\n");
    return false;
}

}  // namespace sonnarius::registration
