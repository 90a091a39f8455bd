#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/atomic_file.h"
#include "platform/regular_file.h"

// What the registration aids' windows say when a profile file cannot be read or written, in the
// windows' language (their texts are German), with the system's own words for a system error.
namespace sonnarius::windows {

// A file's kind by its mode (st_mode), as the windows name it: "ein Ordner", "ein FIFO", ...
std::string fileKindWords(unsigned mode);

// "Systemfehler 13 (<the system's description>)".
std::string systemErrorWords(int error);

// Why a profile file chosen for loading was not read: the reader's result, the file's mode
// (for a file that is not a regular one), the errno of a failed open or read, and the size limit.
struct ProfileReadFailure {
    platform::DocumentRead result = platform::DocumentRead::ok;
    unsigned mode = 0;
    int systemError = 0;
    std::uintmax_t limit = 0;
    std::string encoding;  // otherEncoding: what keeps it from being text (documentEncodingRefusal)
};
// "<cannotRead> (keine reguläre Datei, sondern ein FIFO):\n<path>", `cannotRead` the kind's first
// words ("Registrierungsprofil kann nicht gelesen werden").
std::string profileReadFailureText(std::string_view cannotRead, const std::string& path,
                                   const ProfileReadFailure& failure);

// Why a replacement of `path` failed, after the window's own first line: "<path>: keine reguläre
// Datei, sondern ein FIFO", "... kann dort nicht angelegt werden: Systemfehler 13 (...)", ...
// A refusal by kind (no errno) names the kind of what is at `path` now.
std::string fileWriteFailureText(const std::filesystem::path& path, const platform::AtomicWriteResult& write);

// Reads a profile file chosen in a window whole, as every document is read (a regular file of at
// most `limit` bytes, opened without waiting: a FIFO or a device is refused; a UTF-8 byte-order
// mark removed, UTF-16 or UTF-32 refused) and notes it as a document of `keeper` (saved again by
// the person, never replaced by another file of the run); on failure `failure` says why. Window
// thread.
bool readChosenProfile(const std::filesystem::path& path, std::uintmax_t limit, std::string_view keeper,
                       std::string& text, ProfileReadFailure& failure);

}  // namespace sonnarius::windows
