/*
 * Builds a file's stamp from stat results, by path or by open descriptor, and words the difference
 * between two stamps. A stamp comes whole or not at all: a failed stat, anything but a regular
 * file or a time out of range gives none.
 */
#include "platform/file_stamp.h"

#include <sys/stat.h>

namespace sonnarius::platform {

namespace {

// 100-nanosecond units since 1601; nothing for a time before it.
std::optional<std::uint64_t> fileTime(const timespec& t) {
    constexpr std::int64_t kSecondsFrom1601 = 11644473600;
    const std::int64_t seconds = static_cast<std::int64_t>(t.tv_sec) + kSecondsFrom1601;
    if (seconds < 0) return std::nullopt;
    // The Unix epoch itself becomes 116444736000000000, and half a second more adds 5000000. What
    // is finer than 100 nanoseconds is cut off.
    return static_cast<std::uint64_t>(seconds) * 10000000u + static_cast<std::uint64_t>(t.tv_nsec) / 100u;
}

std::optional<FileStamp> stampOf(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    const auto written = fileTime(st.st_mtim);
    const auto changed = fileTime(st.st_ctim);
    if (!written || !changed) return std::nullopt;
    FileStamp stamp;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.writeTime = *written;
    stamp.changeTime = *changed;
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    return stamp;
}

}  // namespace

// Follows links, so the stamp is that of the file a link leads to.
std::optional<FileStamp> regularFileStamp(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return stampOf(st);
}

std::optional<FileStamp> descriptorFileStamp(int descriptor) {
    struct stat st {};
    if (descriptor < 0 || ::fstat(descriptor, &st) != 0) return std::nullopt;
    return stampOf(st);
}

// Tests go from the strongest difference to the weakest, since a replacement often has another
// size too: a new inode is told as a replacement even if 10 bytes became 12. Equal stamps give an
// empty text.
std::string fileChangeText(const FileStamp& loaded, const FileStamp& now) {
    if (now == loaded) return {};
    if (now.device != loaded.device || now.inode != loaded.inode)
        return "was replaced by another file since it was loaded";
    if (now.size != loaded.size)
        return "changed size since it was loaded (from " + std::to_string(loaded.size) + " to " +
               std::to_string(now.size) + " bytes)";
    return "was written to since it was loaded";
}

}  // namespace sonnarius::platform
