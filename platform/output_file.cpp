/*
 * Owns one output descriptor, opened by path or adopted, and writes to it until the data is
 * through or an error is kept as text. Opening or adopting closes the previous descriptor first,
 * and destruction closes the last one. The operations return false on failure with the reason in
 * the error text, which a new create or adopt clears. A separate helper lowers the calling
 * thread's priority.
 */
#include "platform/output_file.h"

#include "platform/run_files.h"
#include "platform/program_ending.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sonnarius::platform {

OutputFile::~OutputFile() { close(); }

// Reads errno, so it must run before another call can change it.
bool OutputFile::fail() {
    error_ = std::strerror(errno);
    return false;
}

bool OutputFile::create(const std::filesystem::path& path) {
    close();
    error_.clear();
    name_ = path.string();
    // Asked before the open, because O_TRUNC would already have emptied the input.
    if (const auto input = inputAt(path)) {
        error_ = "it is " + inputWords(*input) + ", " + inputRole(*input);
        return false;
    }
    // Without waiting: a FIFO nobody reads would hold the open for ever. Its writes wait for the
    // reader (waitUntilWritable), which a signal to end ends.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd_ >= 0) {
        noteOutput(path);
        return true;
    }
    // A FIFO opened for writing with O_NONBLOCK gives ENXIO while it has no reader.
    if (errno == ENXIO) {
        error_ = "no program reads this FIFO";
        return false;
    }
    return fail();
}

// Takes ownership: the descriptor is closed with this object.
void OutputFile::adopt(int descriptor, std::string name) {
    close();
    error_.clear();
    fd_ = descriptor;
    name_ = std::move(name);
}

bool OutputFile::write(const void* data, std::size_t bytes) {
    const auto* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = ::write(fd_, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (waitUntilWritable(fd_, name_)) continue;
            error_ = "the program reading it took nothing since this program was asked to end";
            return false;
        }
        // A return of 0 sets no errno, so EIO stands in to give the failure a text. After a short
        // write the loop goes on with the rest: 4 of 10 bytes taken leaves 6.
        if (n <= 0) return n == 0 ? (errno = EIO, fail()) : fail();
        p += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

bool OutputFile::writeAt(std::uint64_t offset, const void* data, std::size_t bytes) {
    const auto* p = static_cast<const char*>(data);
    while (bytes > 0) {
        // pwrite leaves the file position alone, so a later write goes on where the previous one
        // ended.
        const ssize_t n = ::pwrite(fd_, p, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0 ? (errno = EIO, fail()) : fail();
        p += n;
        offset += static_cast<std::uint64_t>(n);
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

bool OutputFile::seekable() const { return fd_ >= 0 && ::lseek(fd_, 0, SEEK_CUR) >= 0; }

bool OutputFile::truncate(std::uint64_t size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return fail();
    // ftruncate does not move the position; without the seek the next write could leave a gap or
    // overwrite kept data.
    return ::lseek(fd_, static_cast<off_t>(size), SEEK_SET) >= 0 || fail();
}

// EINVAL means the descriptor cannot be synced, as with a pipe, and counts as success.
bool OutputFile::sync() { return ::fsync(fd_) == 0 || errno == EINVAL || fail(); }

bool OutputFile::close() {
    if (fd_ < 0) return true;
    const int fd = fd_;
    // Cleared before closing, since Linux frees the number even when close fails; a second close
    // could hit a file another thread has just opened.
    fd_ = -1;
    return ::close(fd) == 0 || fail();
}

bool lowerCurrentThreadPriority() {
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    // -1 is also a valid priority, so only a changed errno marks an error.
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, tid);
    if (now == -1 && errno != 0) return false;
    // On Linux a thread id limits this to the one thread; 0 becomes 5, and values past 19 are held
    // at 19.
    return ::setpriority(PRIO_PROCESS, tid, now + 5) == 0;
}

}  // namespace sonnarius::platform
