#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "player/windows/main_window_model.h"

// The one way a window loads a profile file the person chose (the setter's, the crescendo's, the
// historical combinations', the voicing's): read as every chosen profile is, then handed to what
// takes it, and a file that cannot be read or a text that is refused is said in the window's
// warning box with the file and the reason. Window thread only.
namespace sonnarius::windows {

// What sets one kind of profile apart in its boxes and its reading.
struct ProfileKind {
    const char* cannotRead;  // "Registrierungsprofil kann nicht gelesen werden", before "(<why>):\n<file>"
    const char* notLoaded;   // "Registrierungsprofil nicht geladen. …", before "\n<file>: <why>"
    std::uintmax_t limit;    // the most bytes such a file may have
    std::string_view keeper; // the output layer's keeper of such files (platform/kept_files.h)
};

// The setter's, the crescendo's and the combinations' profiles.
extern const ProfileKind kRegistrationProfile;
// The user voicing profile.
extern const ProfileKind kVoicingProfile;

// Takes a profile's text: empty when taken, else why it was refused (in the program's words; the
// box says them in the window's).
using ProfileTaker = std::function<std::string(std::shared_ptr<const std::string> text)>;

// Reads `path` as a profile of `kind` (the container's copy, else a regular file of at most the
// kind's limit opened without waiting: a FIFO or a device is refused) and hands its text to `take`.
// A file that cannot be read ("<cannotRead> (<why>):\n<file>") and a text `take` refuses
// ("<notLoaded>\n<file>: <why>") each open the warning box under `caption`. True when taken.
bool loadChosenProfile(WindowPrompter& prompter, const std::string& caption, const ProfileKind& kind,
                       const std::string& path, const ProfileTaker& take);

// The box's text for a profile `take` refused.
std::string profileRefusedText(const ProfileKind& kind, const std::string& path, const std::string& why);

}  // namespace sonnarius::windows
