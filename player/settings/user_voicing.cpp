#include "player/settings/user_voicing.h"
#include "common/shown_name.h"

#include <stdexcept>
#include <system_error>

#include "common/json_parser.h"
#include "platform/atomic_file.h"
#include "platform/debug_output.h"
#include "platform/run_files.h"
#include "platform/settings_folder.h"
#include "player/base/file_contents.h"
#include "player/base/start_log.h"
#include "player/base/user_reporting.h"
#include "player/organ/organ_file_tag.h"
#include "player/organ/organ_project.h"

namespace sonnarius::settings {

namespace fs = std::filesystem;

fs::path defaultVoicingProfilePath(const fs::path& settingsFolder, const fs::path& organProjectPath,
                                   const std::string& sampleSetId) {
    return settingsFolder /
           (organProjectPath.stem().string() + "-" + organ::organFileTag(sampleSetId) +
            std::string(platform::kept::voicingProfileEnd));
}

namespace {

// The start log keeps every refusal, for a refusal at start shows nowhere else.
void logRefusal(const fs::path& path, const std::string& why) {
    base::startLogString("voicing profile not loaded, the voicing stays as it was: " + shownName(path) + ": " + why);
}

}  // namespace

std::string takeVoicingProfile(OrganVoicing& voicing, VoicingUpdater& updates, const std::string& text,
                               const fs::path& path) {
    try {
        voicing.userVoicing = readVoicingProfile(text, voicing);
    } catch (const std::exception& e) {
        logRefusal(path, e.what());
        return e.what();
    }
    // Saved again by the voicing, never replaced by another file the run writes.
    platform::noteDocument("the voicing profile ", path, kVoicingProfileKeeper);
    voicing.activeVoicingProfilePath = path;
    voicing.userVoicingDirty = false;
    updates.queueAllVoicingUpdates();
    return {};
}

bool loadVoicingProfile(OrganVoicing& voicing, VoicingUpdater& updates, const fs::path& path) {
    std::string why;
    try {
        why = takeVoicingProfile(voicing, updates, base::readDocument(path), path);
    } catch (const base::DocumentRefused& e) {
        // A refusal of its reading in the words every document's reading uses.
        why = e.why();
        logRefusal(path, why);
    }
    if (why.empty()) return true;
    base::userReporter().showError("Voicing",
                                   "Voicing nicht geladen. Bisherige Einstellungen bleiben erhalten.\n" + shownName(path) + ": " + why);
    return false;
}

namespace {

// A profile file the save would replace but that is not this organ's readable profile (damaged,
// foreign, or naming pipes the organ no longer has) is moved aside under a name of its own first,
// and the user is told where it went. A file that cannot be read at all stays and fails the save.
// Returns the failure text, empty when the save may go on.
std::string keepProfileItWouldReplace(const OrganVoicing& voicing, const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return {};  // nothing there, or nothing a save could replace
    std::string text;
    try {
        text = base::readDocument(path);
    } catch (const base::DocumentRefused& e) {
        return "Cannot read the profile it replaces, " + shownName(path) + " (it " + e.why() + ")";
    }
    // Read here only to be replaced: the voicing's own document, unless the run reads it as
    // something else (then the save is refused).
    platform::noteDocument("the voicing profile ", path, kVoicingProfileKeeper);
    try {
        readVoicingProfile(text, voicing);
        return {};
    } catch (const std::exception& e) {
        fs::path aside;
        const std::string moved = platform::setAsideDamagedFile(path, aside);
        if (!moved.empty()) return "Cannot set aside the unusable profile " + shownName(path) + " (" + moved + ")";
        base::userReporter().showStatus("Voicing profile " + shownName(path.filename()) + " was not usable (" +
                                        e.what() + "); kept as " + shownName(aside.filename()));
        return {};
    }
}

}  // namespace

bool writeVoicingProfile(OrganVoicing& voicing, const fs::path& path) {
    std::string failure;
    std::error_code ec;
    // Through a link to the file it names: that file is the one kept aside when unusable, and replaced.
    fs::path file;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    failure = ec ? "Cannot create profile folder " + shownName(path.parent_path()) + " (" + ec.message() + ")"
                 : platform::replacementFile(path, file);
    if (failure.empty()) failure = keepProfileItWouldReplace(voicing, file);
    if (failure.empty()) {
        const platform::AtomicWriteResult written =
            platform::writeFileAtomicallyByStep(file, formatVoicingProfile(voicing),
                                                platform::OutputOptions{{}, kVoicingProfileKeeper});
        switch (written.failedStep) {
            case platform::AtomicWriteStep::None: break;
            case platform::AtomicWriteStep::Create: failure = "Cannot open temporary profile"; break;
            case platform::AtomicWriteStep::Write: failure = "Incomplete write"; break;
            case platform::AtomicWriteStep::Replace: failure = "Atomic profile replacement failed"; break;
        }
        if (!failure.empty()) failure += " (" + written.error + ")";
    }
    if (!failure.empty()) {
        // The box says why and where, and the terminal the same.
        base::userReporter().showError("Voicing", "The voicing file could not be saved.\n" + shownName(path) + ": " + failure);
        return false;
    }
    voicing.activeVoicingProfilePath = path;
    voicing.userVoicingDirty = false;
    return true;
}

void loadUserVoicing(OrganVoicing& voicing, VoicingUpdater& updates, const fs::path& organProjectPath,
                     const std::string& organProjectText, const std::function<bool(int rankId)>& hasRank,
                     const fs::path& settingsFolder) {
    if (voicing.userVoicingLoaded || organProjectPath.empty()) return;
    try {
        voicing.buildOrganLayer(organ::parseOrganDocumentJson(organProjectText, organProjectPath), hasRank);
        if (const std::string why = makeFolder(settingsFolder); !why.empty())
            throw std::runtime_error("the settings folder " + shownName(settingsFolder) + " cannot be used: " + why);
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
