/*
 * Puts an organ's settings on disk through the player's own writers, so that a test can start from
 * choices already saved. Each function parses the organ's JSON first, because the stored text is
 * tied to the organ's identity. Tuning and mixer go through a PreferenceStore pointed at that
 * organ; the voicing goes straight into a profile file.
 */
#include "tests/support/settings/organ_preferences.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/json_parser.h"
#include "player/organ/organ_identity.h"
#include "player/settings/perspective_mixer.h"
#include "player/settings/preference_store.h"
#include "player/settings/user_voicing.h"

namespace sonnarius::fixtures {
namespace {

// A file that cannot be opened gives an empty string here, and parseJson has to deal with it.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string organIdOf(const JsonValue& root) {
    const JsonValue& id = root.at("organ").at("id");
    // The id may be a string or a number. The cast drops any fraction, so 12 becomes "12" and not
    // "12.000000", as a floating-point value would print.
    return id.isString() ? id.text : std::to_string(static_cast<long long>(id.number));
}

}  // namespace

void storeOrganTuning(const std::filesystem::path& settingsFolder, const std::filesystem::path& organJson,
                      const settings::TuningSettings& tuning) {
    const JsonValue root = parseJson(readText(organJson));
    std::filesystem::create_directories(settingsFolder);
    settings::PreferenceStore store;
    store.setOrgan(settingsFolder, organIdOf(root));
    // set reports failure only by its result; throwing keeps a test from running on without the
    // tuning it asked for.
    if (!store.set("tuning", settings::writeTuningSettings(tuning, organ::computeSampleSetId(root))))
        throw std::runtime_error("cannot store the tuning in " + settingsFolder.string());
}

void storePerspectiveMixer(const std::filesystem::path& settingsFolder, const std::filesystem::path& organJson,
                           const std::string& perspectiveId, int gainDb, int delayMs) {
    const JsonValue root = parseJson(readText(organJson));
    std::filesystem::create_directories(settingsFolder);
    settings::PreferenceStore store;
    store.setOrgan(settingsFolder, organIdOf(root));
    const std::string document =
        settings::writePerspectiveMixer(organ::computeSampleSetId(root), {{perspectiveId, gainDb, delayMs}});
    if (!store.set("perspectiveMixer", document))
        throw std::runtime_error("cannot store the mixer in " + settingsFolder.string());
}

void storeRankVoicing(const std::filesystem::path& settingsFolder, const std::filesystem::path& organJson, int rankId,
                      double gainDb) {
    const JsonValue root = parseJson(readText(organJson));
    settings::OrganVoicing voicing;
    voicing.buildOrganLayer(root, [](int) { return true; });
    settings::VoicingValues delta;
    delta.gainDb = gainDb;
    // The -1 in the second place of the key makes the correction apply to the whole rank.
    voicing.userVoicing[{rankId, -1}] = delta;
    const auto path = settings::defaultVoicingProfilePath(settingsFolder, organJson, voicing.organSampleSetId);
    std::filesystem::create_directories(settingsFolder);
    std::ofstream(path, std::ios::binary) << settings::formatVoicingProfile(voicing);
}

}  // namespace sonnarius::fixtures
