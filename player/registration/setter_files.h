#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/kept_files.h"

// The setter's files in the settings folder: the per-organ setter file that the design tool
// writes (its embedded profile is loaded at start-up), the profile files a user saves, and the
// pointer file naming the profile last saved or loaded.
namespace sonnarius::registration {

// What a valid setter file holds. The player uses only the profile; the markers are checked.
struct SetterMarkers {
    std::string organId;
    std::string organVersion;
    std::string setterProfile;
    std::map<std::int32_t, std::string> markers;
    std::vector<std::int32_t> markerOrder;
};

// "setter-<id>.snsetter.json", the id with every byte but an ASCII letter, digit, '_' or '-' as '_'
// ("organ" for an empty id). The name is the design tool's; the file names its organ inside.
std::filesystem::path setterFilePath(const std::filesystem::path& settingsDirectory, const std::string& organId);

// "setter-last-<sanitised id>-<8 hex digits of the id's hash>.txt": organs whose ids sanitise
// alike keep their own pointer files.
std::filesystem::path setterPointerPath(const std::filesystem::path& settingsDirectory, const std::string& organId);

// True and `out` filled when the file is a valid setter file of this organ and voicing identity;
// false for anything else: not a regular file (a FIFO or a link to a device is never waited on),
// unreadable, empty or over 8 MiB, not one object of strings by the preference reader's rules
// (\u escapes only up to 0x7F), foreign, or with invalid markers. `reason`, when given, gets why
// (empty on success). Loader thread.
bool readSetterMarkers(const std::filesystem::path& path, const std::string& organId,
                       const std::string& organVersion, SetterMarkers& out, std::string* reason = nullptr);

// Reads a setter profile file a user names whole: a regular file of at most 8 MiB, as a setter
// file is (a FIFO, a device or a folder is refused without reading, never waited on). Empty when
// read, else why not, naming the path. Not for the engine thread.
std::string readSetterProfileFile(const std::filesystem::path& path, std::string& text);

// The keeper of the registration profiles a person loads and saves (setter, crescendo,
// combinations) in the output layer: a profile loaded may be saved over, no other file the run
// reads may.
inline constexpr std::string_view kRegistrationProfileKeeper = platform::keeper::registrationProfile;

struct SetterSaveResult {
    bool saved = false;
    std::string message;  // why it failed; or, when saved, a warning (the pointer file)
    // What failed, for a caller that words it in its own language: the profile's folder (its errno
    // in `write.systemError`), the profile's replacement or, once it was saved, the pointer file's.
    enum class Failed { nothing, folder, profile, pointer } failed = Failed::nothing;
    platform::AtomicWriteResult write;
};

// Records `profile` in the pointer file as the profile saved or loaded last, written as the
// registration profiles' keeper (the pointer is kept for the user in the settings folder). Not for
// the engine thread.
platform::AtomicWriteResult writeSetterPointer(const std::filesystem::path& pointerPath,
                                               const std::filesystem::path& profile);

// Saves a profile text: the parent folders are made, the text goes to a temporary file of its own
// and replaces the target (a file the run reads as something else, its organ say, or a file kept
// for the user that is no profile, is refused); a failure keeps the previous file. Then the pointer file is written with the path: when
// only that fails the profile is saved, and the result says so as a warning (an empty pointer path
// writes none). Not for the engine thread.
SetterSaveResult writeSetterProfileFile(const std::filesystem::path& path, const std::string& text,
                                        const std::filesystem::path& pointerPath);

}  // namespace sonnarius::registration
