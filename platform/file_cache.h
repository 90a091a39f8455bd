#pragma once
#include <filesystem>

// The operating system's file cache. Linux keeps no separate modified and standby lists; the
// counterparts are writing dirty pages back (sync) and dropping clean cached pages, either for the
// whole system (drop_caches, which needs CAP_SYS_ADMIN) or for one file (posix_fadvise).
namespace sonnarius::platform {

inline constexpr const char* kDropCachesControl = "/proc/sys/vm/drop_caches";

// The system-wide cache control, open for writing while the object lives.
class SystemCacheControl {
public:
    SystemCacheControl() = default;
    ~SystemCacheControl();
    SystemCacheControl(const SystemCacheControl&) = delete;
    SystemCacheControl& operator=(const SystemCacheControl&) = delete;

    // 0 when the control could be opened for writing, else the system error (EACCES, EPERM or
    // EROFS when the process lacks the privilege).
    int open(const std::filesystem::path& control = kDropCachesControl);
    // Writes the modified pages of every file system back to disk.
    void flushModified();
    // Drops the clean cached pages of the whole system; 0 or the system error.
    int dropClean();

private:
    int fd_ = -1;
};

// True for the errors that mean "not allowed" rather than "not there".
bool isPrivilegeError(int error);

// Writes the file's modified pages back and drops its cached pages; 0 or the system error.
int evictFileFromCache(const std::filesystem::path& file);

}  // namespace sonnarius::platform
