#include "platform/file_stamp.h"

#include <sys/stat.h>

namespace sonnarius::platform {

namespace {

// 100-nanosecond units since 1601; nothing for a time before it.
std::optional<std::uint64_t> fileTime(const timespec& t) {
    constexpr std::int64_t kSecondsFrom1601 = 11644473600;
    const std::int64_t seconds = static_cast<std::int64_t>(t.tv_sec) + kSecondsFrom1601;
    if (seconds < 0) return std::nullopt;
    return static_cast<std::uint64_t>(seconds) * 10000000u + static_cast<std::uint64_t>(t.tv_nsec) / 100u;
}

}  // namespace

std::optional<FileStamp> regularFileStamp(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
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

}  // namespace sonnarius::platform
