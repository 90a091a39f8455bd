#include "player/windows/profile_file_texts.h"
#include "common/document_text.h"
#include "common/shown_name.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/regular_file.h"
#include "platform/run_files.h"
#include "platform/system_error.h"
#include "player/base/window_words.h"
#include "player/windows/window_numbers.h"

namespace sonnarius::windows {

std::string fileKindWords(unsigned mode) { return base::windowWords(platform::fileKindText(mode)); }

std::string systemErrorWords(int error) { return base::windowWords(platform::systemErrorWords(error)); }

namespace {

// "8 MiB" for a whole number of MiB, else the bytes.
std::string sizeWords(std::uintmax_t bytes) {
    if (bytes % (1024 * 1024) == 0) return windowCount(bytes / (1024 * 1024)) + " MiB";
    return windowCount(bytes) + " Bytes";
}

std::string readReason(const ProfileReadFailure& f) {
    switch (f.result) {
        case platform::DocumentRead::notRegular:
            return "keine reguläre Datei, sondern " + fileKindWords(f.mode);
        case platform::DocumentRead::tooLarge:
            return "größer als " + sizeWords(f.limit);
        case platform::DocumentRead::cannotOpen:
            return "nicht zu öffnen: " + systemErrorWords(f.systemError);
        case platform::DocumentRead::readFailed:
            return "Lesefehler: " + systemErrorWords(f.systemError);
        case platform::DocumentRead::otherEncoding:
            return base::windowWords(f.encoding);
        case platform::DocumentRead::ok:
            break;
    }
    return "unbekannter Fehler";
}

}  // namespace

std::string profileReadFailureText(std::string_view cannotRead, const std::string& path,
                                   const ProfileReadFailure& failure) {
    // The path on a line of its own: a box does not wrap it, and a long one would widen the box.
    return std::string(cannotRead) + " (" + readReason(failure) + "):\n" + shownName(path);
}

std::string fileWriteFailureText(const std::filesystem::path& path, const platform::AtomicWriteResult& write) {
    const std::string file = shownName(path);
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    switch (write.failedStep) {
        case platform::AtomicWriteStep::Create:
            if (write.systemError == 0) {
                // Refused by what is in the file's place: a replacement never goes over it.
                struct stat st {};
                if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
                    return file + ": keine reguläre Datei, sondern " + fileKindWords(st.st_mode);
                return file + ": kann nicht ersetzt werden (die Verknüpfung führt zu keiner Datei)";
            }
            return file + ": im Ordner " + shownName(folder) + " kann keine Datei angelegt werden: " +
                   systemErrorWords(write.systemError);
        case platform::AtomicWriteStep::Write:
            return file + ": Schreibfehler: " + systemErrorWords(write.systemError);
        case platform::AtomicWriteStep::Replace:
            return file + ": kann nicht ersetzt werden: " + systemErrorWords(write.systemError);
        case platform::AtomicWriteStep::None:
            break;
    }
    return file + ": unbekannter Fehler";
}

bool readChosenProfile(const std::filesystem::path& path, std::uintmax_t limit, std::string_view keeper,
                       std::string& text, ProfileReadFailure& failure) {
    failure = {};
    failure.limit = limit;
    errno = 0;
    failure.result = platform::readTextDocument(path, static_cast<std::size_t>(limit), text);
    failure.systemError = errno;
    if (failure.result == platform::DocumentRead::otherEncoding) {
        failure.encoding = documentEncodingRefusal(text);
        text.clear();
    }
    if (failure.result == platform::DocumentRead::ok) {
        // Saved again by the person as a profile, never replaced by another file of the run.
        platform::noteDocument("the profile ", path, keeper);
        return true;
    }
    if (failure.result == platform::DocumentRead::notRegular) {
        // stat never opens it: a FIFO without a writer does not block here either.
        struct stat st {};
        failure.mode = ::stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
    }
    return false;
}

}  // namespace sonnarius::windows
