#include "player/measure/series_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/shown_name.h"
#include "platform/termination_signals.h"
#include "player/measure/file_protocol.h"

namespace sonnarius::measure {

namespace {

constexpr std::size_t kBufferLimit = 64 * 1024;

std::string failure(const char* what, const std::filesystem::path& path, int err) {
    return std::string(what) + " " + shownName(path) + ": " + std::strerror(err);
}

}  // namespace

bool SeriesFile::create(const std::filesystem::path& path) {
    close();
    created_ = false;
    path_ = path;
    buffer_.clear();
    written_ = 0;
    failed_ = false;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd_ < 0) {
        failed_ = true;
        // Opened without waiting: a FIFO that no program reads in the file's place is named.
        error_ = errno == ENXIO ? "cannot create " + shownName(path) + ": no program reads this FIFO"
                                : failure("cannot create", path, errno);
        return false;
    }
    created_ = true;
    return true;
}

void SeriesFile::write(std::string_view text) {
    if (fd_ < 0 || failed_) return;
    buffer_.append(text);
    if (buffer_.size() >= kBufferLimit) flush();
}

void SeriesFile::flush() {
    if (fd_ < 0 || failed_) return;
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Opened without waiting, a pipe whose reader is slower than the series is waited for as
        // every output waits for one: until the program is asked to end.
        const bool stuck = n < 0 && errno == EAGAIN;
        if (stuck && platform::waitUntilWritable(fd_)) continue;
        if (n <= 0) {
            // Cut back to the last whole flush, so no row is left half written.
            const int err = n < 0 ? errno : ENOSPC;
            if (::ftruncate(fd_, static_cast<off_t>(written_)) == 0) ::lseek(fd_, 0, SEEK_END);
            failed_ = true;
            error_ = stuck ? "cannot write " + shownName(path_) +
                                 ": the program reading it took nothing since this program was asked to end"
                           : failure("cannot write", path_, err);
            buffer_.clear();
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    written_ += buffer_.size();
    buffer_.clear();
}

void SeriesFile::close() {
    if (fd_ < 0) return;
    flush();
    ::close(fd_);
    fd_ = -1;
}

void SeriesFile::remove() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    buffer_.clear();
    if (created_) ::unlink(path_.c_str());
    created_ = false;
}

std::string SeriesFile::takeError() {
    std::string error;
    error.swap(error_);
    return error;
}

std::string notRegularFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular ? std::string() : shownName(path) + " is not a regular file";
}

std::string writeSeriesFile(const std::filesystem::path& path, std::string_view text) {
    return writeFileAtomic(path, text);
}

}  // namespace sonnarius::measure
