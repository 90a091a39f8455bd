/*
 * Collects written bytes in a buffer and passes them on to a temporary file, which takes the
 * target's place only in commit(). open() must succeed first: it settles the target's path and
 * provides the descriptor. The first failure stays in error_, which write() and commit() check
 * before going on, so a caller may learn of it from commit() alone. A descriptor still open in the
 * destructor marks an unfinished file, which is then removed.
 */
#include "platform/streamed_atomic_file.h"
#include "common/shown_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/atomic_file.h"
#include "platform/system_error.h"

namespace sonnarius::platform {

namespace {

constexpr std::size_t kBufferBytes = 1 << 20;

std::string streamedSystemError(const char* what, const std::filesystem::path& path, int err) {
    return std::string(what) + " " + shownName(path) + ": " + systemErrorWords(err);
}

// A short write is no failure: when 4 of 10 bytes are taken, the next turn offers the 6 from
// offset 4. `err` is set only when false is returned.
bool writeAll(int fd, const char* data, std::size_t length, int& err) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, data + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

StreamedAtomicFile::StreamedAtomicFile(std::filesystem::path target, NewFileAccess access)
    : target_(std::move(target)), access_(access) {}

StreamedAtomicFile::StreamedAtomicFile(std::filesystem::path target, const OutputOptions& options)
    : target_(std::move(target)), access_(options.access), keeper_(options.keeper), openFlags_(options.openFlags) {}

StreamedAtomicFile::~StreamedAtomicFile() { discard(); }

bool StreamedAtomicFile::open() {
    // Through a link to the file it names; what is no regular file is refused.
    std::filesystem::path file;
    TemporaryFile made;
    if (error_ = beginReplacement(target_, OutputOptions{access_, keeper_, openFlags_}, file, made); !error_.empty())
        return false;
    target_ = std::move(file);
    fd_ = made.descriptor;
    tmp_ = std::move(made.path);
    try {
        buffer_.reserve(kBufferBytes);
    } catch (const std::bad_alloc&) {
        // Said as what and how much, as every refusal of memory is; the file is left out.
        error_ = "memory ran out: the write buffer of " + shownName(target_) + " asked for " +
                 std::to_string(kBufferBytes >> 20) + " MiB";
        // The descriptor and the temporary file stay in place here; commit() or the destructor
        // removes them, and error_ keeps write() from going on.
        return false;
    }
    return true;
}

bool StreamedAtomicFile::write(const void* bytes, std::size_t length) {
    if (fd_ < 0 || !error_.empty()) return false;
    const char* p = static_cast<const char*>(bytes);
    written_ += length;
    // Flushed before the new piece is taken, so the bytes keep their order: with 1,000,000 held,
    // 100,000 more would pass 1,048,576, and the old ones go out first. A piece of the full buffer
    // size or more then finds the buffer empty and is written directly.
    if (buffer_.size() + length > kBufferBytes && !flushBuffer()) return false;
    if (length >= kBufferBytes) {
        int err = 0;
        if (!writeAll(fd_, p, length, err)) {
            error_ = streamedSystemError("cannot write", tmp_, err);
            return false;
        }
        return true;
    }
    buffer_.append(p, length);
    return true;
}

bool StreamedAtomicFile::flushBuffer() {
    int err = 0;
    if (!writeAll(fd_, buffer_.data(), buffer_.size(), err)) {
        error_ = streamedSystemError("cannot write", tmp_, err);
        return false;
    }
    buffer_.clear();
    return true;
}

std::string StreamedAtomicFile::commit() {
    if (fd_ < 0 && error_.empty()) error_ = "cannot write " + shownName(target_) + ": not open";
    if (error_.empty()) flushBuffer();
    if (error_.empty() && ::fsync(fd_) != 0) error_ = streamedSystemError("cannot flush", tmp_, errno);
    // Moved while still open: its lock tells a sweep of another writer that it is no leftover.
    if (error_.empty()) error_ = moveFileReplacing(tmp_, target_, keeper_);
    if (!error_.empty() && !tmp_.empty()) ::unlink(tmp_.c_str());
    if (fd_ >= 0) {
        ::close(fd_);  // flushed before the move: a close error loses nothing
        // Leaves the destructor nothing to do, so it does not unlink the temporary name again.
        fd_ = -1;
    }
    return error_;
}

void StreamedAtomicFile::discard() {
    if (fd_ < 0) return;
    ::unlink(tmp_.c_str());
    ::close(fd_);
    fd_ = -1;
}

bool isPrivateFile(const std::filesystem::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return false;
    // A link is judged itself, not what it names, and so gives false. Mode 0600 passes; 0640
    // leaves 040 under the mask and fails.
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace sonnarius::platform
