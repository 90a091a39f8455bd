#include "player/measure/series_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace sonnarius::measure {

namespace {
constexpr std::size_t kBufferLimit = 64 * 1024;
}  // namespace

bool SeriesFile::create(const std::filesystem::path& path) {
    close();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd_ >= 0;
}

void SeriesFile::write(std::string_view text) {
    if (fd_ < 0) return;
    buffer_.append(text);
    if (buffer_.size() >= kBufferLimit) flush();
}

void SeriesFile::flush() {
    if (fd_ < 0) return;
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // a full disk loses the rest of this flush
        done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
}

void SeriesFile::close() {
    if (fd_ < 0) return;
    flush();
    ::close(fd_);
    fd_ = -1;
}

void writeSeriesFile(const std::filesystem::path& path, std::string_view text) {
    SeriesFile file;
    if (!file.create(path)) return;
    file.write(text);
    file.close();
}

}  // namespace sonnarius::measure
