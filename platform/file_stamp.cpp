#include "platform/file_stamp.h"

#include <sys/stat.h>

namespace sonnarius::platform {

bool regularFileStamp(const std::filesystem::path& file, std::uint64_t& size, std::uint64_t& writeTime) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    constexpr std::int64_t kSecondsFrom1601 = 11644473600;
    const std::int64_t seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec) + kSecondsFrom1601;
    if (seconds < 0) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    writeTime = static_cast<std::uint64_t>(seconds) * 10000000u + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100u;
    return true;
}

}  // namespace sonnarius::platform
