#include "player/registration/setter_startup.h"
#include "common/shown_name.h"

#include <stdexcept>
#include <system_error>
#include <vector>

#include "common/json_parser.h"
#include "player/organ/organ_identity.h"
#include "player/registration/setter_files.h"
#include "player/settings/preference_store.h"

namespace sonnarius::registration {

namespace {

// "<a>; <b>; ...".
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : "; ") + part;
    return out;
}

}  // namespace

SetterProfileOfRun readSetterProfileOfRun(const std::string& organText, const SetterLogic& logic,
                                          const std::filesystem::path& settingsDirectory,
                                          settings::PreferenceStore* preferences, const StartupLogSink& log) {
    const SetterConfig config = readSetterConfig(organText);
    SetterProfileOfRun run;
    run.organId = config.organId;
    std::error_code ignored;  // a folder that cannot be made shows as files that are not written
    if (settingsDirectory.empty()) preferences = nullptr;
    if (!settingsDirectory.empty()) {
        std::filesystem::create_directories(settingsDirectory, ignored);
        if (preferences != nullptr) preferences->setOrgan(settingsDirectory, config.organId);
        const std::string effectiveId =
            preferences != nullptr ? preferences->effectiveOrganId(config.organId) : config.organId;
        run.pointerPath = setterPointerPath(settingsDirectory, effectiveId);
    }

    // Every profile is read against a bank of its own, so that none can stop the start: a bank the
    // configuration refuses is the organ's fault, a profile it refuses is the profile's.
    SetterBank probe;
    std::string error;
    if (!probe.build(config, logic, error)) throw std::runtime_error("Setter initialization failed: " + error);
    std::vector<std::string> leftOut;

    const std::filesystem::path setterFile =
        settingsDirectory.empty() ? std::filesystem::path() : setterFilePath(settingsDirectory, config.organId);
    // Why the setter starts with the profile it takes, for the start log.
    std::string fileState = setterFile.empty() ? "no settings folder" : "no setter file " + shownName(setterFile);
    if (!setterFile.empty() && std::filesystem::exists(std::filesystem::symlink_status(setterFile, ignored))) {
        SetterMarkers markers;
        std::string reason;
        const std::string named = "WARNING: setter file " + shownName(setterFile);
        fileState = "the setter file " + shownName(setterFile) + " was ignored";
        if (!readSetterMarkers(setterFile, config.organId, organ::computeVoicingIdentity(parseJson(organText)),
                               markers, &reason)) {
            warnAtStartup(log, named + " ignored: " + reason);
        } else if (!probe.readProfile(markers.setterProfile, error, &leftOut)) {
            warnAtStartup(log, named + " ignored: setter profile refused: " + error);
        } else {
            run.profile = probe.writeProfile();
            run.source = "setter file";
            run.file = setterFile;
            if (!leftOut.empty()) warnAtStartup(log, named + ": left out " + joined(leftOut));
            fileState = leftOut.empty() ? "a valid setter file comes before the stored preferences"
                                        : "a valid setter file comes before the stored preferences; what it left out "
                                          "is in the warning above, the stored preferences stay as they are";
            run.why = "Setter profile: from the setter file " + shownName(setterFile) + " (" + fileState + ")";
            return run;
        }
    }
    if (preferences == nullptr) {
        run.why = "Setter profile: none (" + fileState + ")";
        return run;
    }
    // What the player stored when it last ended: without it the stores of the last session would
    // be saved and never seen again.
    const std::string stored = preferences->get(kSetterPreferenceKey);
    const std::string document = preferences->documentPath().string();
    leftOut.clear();
    if (stored.empty()) {
        run.why = "Setter profile: none (" + fileState + ", nothing stored in " + document + ")";
    } else if (!probe.readProfile(stored, error, &leftOut)) {
        warnAtStartup(log, "WARNING: stored setter profile ignored: " + error +
                               setStoredProfileAside(*preferences, kSetterPreferenceKey, {}));
        run.why = "Setter profile: none (" + fileState + ", the profile stored in " + document + " was refused)";
    } else {
        run.profile = probe.writeProfile();
        run.source = "stored profile";
        if (!leftOut.empty())
            warnAtStartup(log, "WARNING: stored setter profile: left out " + joined(leftOut) +
                                   setStoredProfileAside(*preferences, kSetterPreferenceKey, run.profile));
        run.why = "Setter profile: from the stored preferences " + document + " (" + fileState + ")";
    }
    return run;
}

SetterStartup loadSetterAtStartup(Setter& setter, const std::string& organText, const SetterLogic& logic,
                                  const SetterProfileOfRun& profile, const StartupLogSink& log) {
    const SetterConfig config = readSetterConfig(organText);
    SetterStartup startup;
    startup.organId = config.organId;
    startup.pointerPath = profile.pointerPath;
    startup.profileSource = profile.source;
    if (log) log(profile.why.empty() ? std::string("Setter profile: none (no settings folder)") : profile.why);
    // The profile is what the start's probe held, in the bank's own words: it loads as it is.
    std::string error;
    if (!setter.load(config, logic, profile.profile, error)) {
        if (profile.profile.empty()) throw std::runtime_error("Setter initialization failed: " + error);
        warnAtStartup(log, profile.source == "setter file" ? "WARNING: setter file " + shownName(profile.file) +
                                                                 " ignored: setter profile refused: " + error
                                                           : "WARNING: stored setter profile ignored: " + error);
        startup.profileSource = "none";
        if (!setter.load(config, logic, {}, error)) throw std::runtime_error("Setter initialization failed: " + error);
    }
    if (log) {
        log("Setter loaded: " + std::to_string(setter.sequenceSlotCount()) + " sequence slots, " +
            std::to_string(setter.generalCount()) + " generals");
    }
    return startup;
}

}  // namespace sonnarius::registration
