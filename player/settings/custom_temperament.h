#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/kept_files.h"
#include "player/settings/temperament.h"

// The user's own temperaments: small "sonnarius-temperament" documents in the folder
// "temperaments" of the settings folder (and, for older files, the settings folder itself).
namespace sonnarius::settings {

struct CustomTemperament {
    std::string id;            // "custom-" + 16 hex digits, or another id isCustomTemperamentId accepts
    std::string name;          // UTF-8, 1..256 bytes
    std::wstring displayName;  // the name as wide text, 1..80 UTF-16 units
    TemperamentCents cents{};  // each within -100..100
    std::filesystem::path path;
};

// "custom-" + the FNV-1a hash of the name with ASCII letters folded to lower case.
std::string customTemperamentId(std::string_view name);
// 8..72 bytes, "custom-" first, then only a-z, 0-9 and '-'.
bool isCustomTemperamentId(std::string_view id);

// The folder "temperaments" below the settings folder.
std::filesystem::path temperamentFolderIn(const std::filesystem::path& settingsFolder);

// Every valid temperament document of the temperament folder and then the settings folder (at
// most 512 folder entries looked at), each folder's files in name order, the first file of an id
// winning, sorted by name. Unusable files are skipped; a listing error ends the scan with what
// was found so far, unsorted. `notes`, when given, gets one line per file skipped (every one of
// the temperament folder, and those of the settings folder that say they are temperaments: other
// documents live there too), per id two files share (which wins and why) and per listing error.
std::vector<CustomTemperament> scanCustomTemperaments(const std::filesystem::path& settingsFolder,
                                                      std::vector<std::string>* notes = nullptr);

// Why a temperament document's text is not a usable temperament (a short English reason), or ""
// when `out` holds its entry (all but the path). `claimsFormat` tells whether the text says it
// is a temperament document at all.
std::string parseCustomTemperament(std::string_view text, CustomTemperament& out, bool& claimsFormat);

const CustomTemperament* findCustomTemperament(const std::vector<CustomTemperament>& list, std::string_view id);

// The document text in its fixed layout.
std::string formatCustomTemperament(const CustomTemperament& entry);
// Writes the entry to its path (its folder made first) through a temporary file and an atomic
// replacement; what failed (failedStep None when written). A folder that cannot be made fails the
// creation's step with the system's error.
platform::AtomicWriteResult writeCustomTemperament(const CustomTemperament& entry);

// The keeper of the custom temperament files in the output layer: read by the run and saved by the
// tuning window, never replaced by another file the run writes.
inline constexpr std::string_view kTemperamentKeeper = platform::keeper::customTemperament;

// What the custom-temperament window tells the user when writeCustomTemperament fails, on the
// box's first line; why and where follow on the next.
inline constexpr std::string_view kTemperamentSaveFailedMessage =
    "Die Stimmung konnte nicht gespeichert werden. Bitte Zugriffsrechte prüfen.";

}  // namespace sonnarius::settings
