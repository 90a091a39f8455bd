#include "platform/file_cache.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace sonnarius::platform {

SystemCacheControl::~SystemCacheControl() {
    if (fd_ >= 0) ::close(fd_);
}

int SystemCacheControl::open(const std::filesystem::path& control) {
    if (fd_ >= 0) return 0;
    fd_ = ::open(control.c_str(), O_WRONLY | O_CLOEXEC);
    return fd_ >= 0 ? 0 : errno;
}

void SystemCacheControl::flushModified() { ::sync(); }

int SystemCacheControl::dropClean() {
    if (fd_ < 0) return EBADF;
    // "1" drops the page cache only, the counterpart of the standby list; dentries and inodes stay.
    for (;;) {
        if (::pwrite(fd_, "1", 1, 0) == 1) return 0;
        if (errno != EINTR) return errno;
    }
}

bool isPrivilegeError(int error) { return error == EACCES || error == EPERM || error == EROFS; }

int evictFileFromCache(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);  // a FIFO is not waited for
    if (fd < 0) return errno;
    // Dirty pages cannot be dropped; write them back first (EINVAL: the file system keeps none).
    int error = 0;
    if (::fdatasync(fd) != 0 && errno != EINVAL) error = errno;
    if (error == 0) error = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    return error;
}

}  // namespace sonnarius::platform
