#include "player/settings/user_voicing.h"

#include <stdexcept>
#include <system_error>

#include "common/json_parser.h"
#include "platform/atomic_file.h"
#include "platform/debug_sink.h"
#include "player/base/file_contents.h"
#include "player/base/user_reporter.h"
#include "player/organ/organ_file_tag.h"

namespace sonnarius::settings {

namespace fs = std::filesystem;

fs::path defaultVoicingProfilePath(const fs::path& settingsFolder, const fs::path& organProjectPath,
                                   const std::string& sampleSetId) {
    return settingsFolder /
           (organProjectPath.stem().string() + "-" + organ::organFileTag(sampleSetId) + ".voicing.json");
}

bool loadVoicingProfile(OrganVoicing& voicing, VoicingUpdater& updates, const fs::path& path) {
    try {
        VoicingMap user = readVoicingProfile(base::readFileContents(path), voicing);
        voicing.userVoicing = std::move(user);
        voicing.activeVoicingProfilePath = path;
        voicing.userVoicingDirty = false;
        updates.queueAllVoicingUpdates();
        return true;
    } catch (const std::exception& e) {
        base::userReporter().showError(
            "Voicing", std::string("Voicing nicht geladen. Bisherige Einstellungen bleiben erhalten.\n") + e.what());
        return false;
    }
}

bool writeVoicingProfile(OrganVoicing& voicing, const fs::path& path) {
    std::string failure;
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec) {
        failure = "Cannot create profile folder " + path.parent_path().string() + " (" + ec.message() + ")";
    } else {
        const platform::AtomicWriteResult written =
            platform::writeFileAtomicallyByStep(path, formatVoicingProfile(voicing));
        switch (written.failedStep) {
            case platform::AtomicWriteStep::None: break;
            case platform::AtomicWriteStep::Create: failure = "Cannot open temporary profile"; break;
            case platform::AtomicWriteStep::Write: failure = "Incomplete write"; break;
            case platform::AtomicWriteStep::Replace: failure = "Atomic profile replacement failed"; break;
        }
        if (!failure.empty()) failure += " (" + written.error + ")";
    }
    if (!failure.empty()) {
        debugOutput("Sonnarius: voicing profile not saved: " + failure + "\n");
        base::userReporter().showError("Voicing", "Voicing-Datei konnte nicht gespeichert werden.");
        return false;
    }
    voicing.activeVoicingProfilePath = path;
    voicing.userVoicingDirty = false;
    return true;
}

void loadUserVoicing(OrganVoicing& voicing, VoicingUpdater& updates, const fs::path& organProjectPath,
                     const std::function<bool(int rankId)>& hasRank, const fs::path& settingsFolder) {
    if (voicing.userVoicingLoaded || organProjectPath.empty()) return;
    try {
        voicing.buildOrganLayer(parseJson(base::readFileContents(organProjectPath)), hasRank);
        fs::create_directories(settingsFolder);
        voicing.voicingProfilePath =
            defaultVoicingProfilePath(settingsFolder, organProjectPath, voicing.organSampleSetId);
        voicing.activeVoicingProfilePath = voicing.voicingProfilePath;
        std::error_code ec;
        if (fs::is_regular_file(voicing.voicingProfilePath, ec))
            loadVoicingProfile(voicing, updates, voicing.voicingProfilePath);
        voicing.userVoicingLoaded = true;
    } catch (const std::exception& e) {
        debugOutput(std::string("Sonnarius: organ voicing not loaded: ") + e.what() + "\n");
    }
}

}  // namespace sonnarius::settings
