/*
 * Takes an flock on a file without waiting and records the holder's process id in it for those
 * refused. An open descriptor in the object means the lock is held, so moving or releasing the
 * object comes down to that one field. The lock belongs to the opened file, not to its path, which
 * is why acquire compares the two once it has the lock.
 */
#include "platform/file_lock.h"
#include "common/shown_name.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "platform/system_error.h"

namespace sonnarius::platform {

// The newline proves the number was written whole: "pid=123\n" gives 123, while "pid=12" without
// its newline gives 0. Reading with pread leaves the descriptor's position alone.
int writtenLockHolder(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 4 || std::strncmp(text, "pid=", 4) != 0) return 0;
    int pid = 0;
    const auto [end, ec] = std::from_chars(text + 4, text + n, pid);
    return ec == std::errc() && end < text + n && *end == '\n' ? pid : 0;
}

FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      file_(std::move(other.file_)),
      holder_(other.holder_),
      error_(std::move(other.error_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        file_ = std::move(other.file_);
        holder_ = other.holder_;
        error_ = std::move(other.error_);
    }
    return *this;
}

bool FileLock::acquire(const std::filesystem::path& file) {
    // A lock already held is let go first, even if the new one is then refused.
    release();
    holder_ = 0;
    error_.clear();
    // A holder that removed the file as it let go (releaseAndRemove) leaves whoever had opened it
    // meanwhile a lock on a file no longer there: it opens the file again.
    for (int attempt = 0;; ++attempt) {
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0) {
            error_ = "cannot open the lock " + shownName(file) + ": " + systemErrorWords(errno);
            return false;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            error_ = "cannot lock " + shownName(file) + ": " + systemErrorWords(errno);
            ::close(fd);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            error_ = "cannot lock " + shownName(file) + ": not a regular file";
            ::close(fd);
            return false;
        }
        int locked = 0;
        do locked = ::flock(fd, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            const int err = errno;
            // Being refused leaves the error text empty, so a caller can tell a busy lock from one
            // that failed.
            if (err == EWOULDBLOCK) holder_ = writtenLockHolder(fd);
            else error_ = "cannot lock " + shownName(file) + ": " + systemErrorWords(err);
            ::close(fd);
            return false;
        }
        struct stat now {};
        // Another process may have removed or replaced the file between the open and the flock.
        // The lock would then guard a file nobody else can reach by this path, so device and inode
        // must match.
        if (attempt < 100 && (::lstat(file.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)) {
            ::close(fd);
            continue;
        }
        return take(fd, file);
    }
}

// The file is emptied before the new id goes in, so a process refused in between reads no holder
// rather than the previous one.
bool FileLock::take(int fd, const std::filesystem::path& file) {
    const std::string mark = "pid=" + std::to_string(::getpid()) + "\n";
    // Only its holder writes the file; a failed write leaves the lock held and its holder unnamed.
    if (::ftruncate(fd, 0) == 0) [[maybe_unused]] const ssize_t written = ::pwrite(fd, mark.data(), mark.size(), 0);
    fd_ = fd;
    file_ = file;
    return true;
}

void FileLock::release() {
    if (fd_ < 0) return;
    ::close(fd_);  // closing the last descriptor lets go of the flock
    fd_ = -1;
}

// The order matters: if the lock went first, another process could take it and then lose its file
// to this unlink.
void FileLock::releaseAndRemove() {
    if (fd_ < 0) return;
    ::unlink(file_.c_str());
    release();
}

}  // namespace sonnarius::platform
