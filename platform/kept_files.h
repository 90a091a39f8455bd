#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The files the programs keep for the user, in one list: what lies in the settings folder (the
// startup cache's secret, the organs' preferences, the voicing and registration profiles, the setter
// files, the custom temperaments, the launcher's settings) and the startup caches in the cache
// folder. Each has one owner, the save that writes it (its keeper: OutputOptions::keeper,
// noteDocument); no other write of any program takes its place, whatever the run reads. The output
// layer asks this list for every target (RunFiles::inputAt), so a writer cannot miss it; the
// owners take their file names from here.
namespace sonnarius::platform {

// The owners, as writers name themselves to the output layer.
namespace keeper {
inline constexpr std::string_view startupCache = "startup cache";
inline constexpr std::string_view preferences = "preferences";
inline constexpr std::string_view voicingProfile = "voicing profile";
inline constexpr std::string_view registrationProfile = "registration profile";
inline constexpr std::string_view customTemperament = "custom temperament";
inline constexpr std::string_view launcherSettings = "launcher settings";
}  // namespace keeper

// The names of the kept files in their folders.
namespace kept {
// In the settings folder (settingsDirectory()):
inline constexpr std::string_view startupCacheSecret = "startup-cache.secret";
inline constexpr std::string_view preferencesPrefix = "organ-preferences-";  // <id>-<tag>.json
inline constexpr std::string_view voicingProfileEnd = ".voicing.json";       // <project>-<tag>.voicing.json
inline constexpr std::string_view setterFilePrefix = "setter-";              // <id>.snsetter.json
inline constexpr std::string_view setterFileEnd = ".snsetter.json";
inline constexpr std::string_view setterPointerPrefix = "setter-last-";  // <id>-<tag>.txt
inline constexpr std::string_view setterPointerEnd = ".txt";
inline constexpr std::string_view profileEnd = ".json";  // a profile a window saved there
inline constexpr std::string_view temperamentFolder = "temperaments";
inline constexpr std::string_view launcherFolder = "PerfTest";
inline constexpr std::string_view launcherSettings = "settings.ini";
// In the cache folder (cacheDirectory()):
inline constexpr std::string_view startupCacheWav = "SonnariusStartup-wav.cache";
inline constexpr std::string_view startupCacheWax = "SonnariusStartup-wax.cache";
}  // namespace kept

struct KeptFile {
    std::string what;            // "the startup cache secret "
    std::filesystem::path path;  // the kept file, where the name asked for leads
    std::string keptBy;          // its owner in words: "the player's startup cache"
    // The keepers that may write it; none for a file no program of this system writes (the design
    // tool's setter file).
    std::vector<std::string_view> keepers;

    bool writableBy(std::string_view keeper) const;
};

// The kept file `target` is, by its name (links and `..` followed) or as another name of the same
// file (a hard link); the settings and cache folders themselves count. Nothing when it is none.
std::optional<KeptFile> keptFileAt(const std::filesystem::path& target);

// The first kept file that lies in `folder` or below it, or the settings or cache folder when
// `folder` holds it: a folder swapped in there would lose it. Nothing when none.
std::optional<KeptFile> keptFileWithin(const std::filesystem::path& folder);

}  // namespace sonnarius::platform
