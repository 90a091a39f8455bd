#pragma once
#include <filesystem>
#include <string>

#include "player/settings/tuning_settings.h"

// An organ's stored choices as the player's windows leave them in the settings folder (the folder
// `Sonnarius` under APPDATA): its tuning in the organ's preference document, a user voicing profile.
namespace sonnarius::fixtures {

// Stores `tuning` under "tuning" in the preference document of the organ `organJson` describes.
void storeOrganTuning(const std::filesystem::path& settingsFolder, const std::filesystem::path& organJson,
                      const settings::TuningSettings& tuning);

// Stores the perspective mixer: `gainDb` and `delayMs` for the perspective `perspectiveId`.
void storePerspectiveMixer(const std::filesystem::path& settingsFolder, const std::filesystem::path& organJson,
                           const std::string& perspectiveId, int gainDb, int delayMs);

// Writes the organ's default voicing profile with one rank-wide user correction of `gainDb`.
void storeRankVoicing(const std::filesystem::path& settingsFolder, const std::filesystem::path& organJson, int rankId,
                      double gainDb);

}  // namespace sonnarius::fixtures
