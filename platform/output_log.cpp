#include "platform/output_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/output_failures.h"
#include "platform/run_files.h"
#include "platform/system_error.h"
#include "platform/program_ending.h"

namespace sonnarius::platform {

namespace {

constexpr const char* kNoReader = "no program reads this FIFO";
constexpr const char* kReaderStopped = "the program reading it took nothing since this program was asked to end";

// Opens a log for appending without waiting; -1 with the reason in `error`. A log that is one of
// the run's inputs is refused (it becomes one of its outputs once it took a line).
int openLog(const std::filesystem::path& path, std::string& error) {
    if (const auto input = logInputAt(path)) {
        error = "it is " + inputWords(*input) + ", " + inputRole(*input);
        return -1;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) error = errno == ENXIO ? std::string(kNoReader) : systemErrorWords(errno);
    return fd;
}

// Writes every byte, waiting for a slow reader (said once it stalls, as the layer's waits say);
// the error text, or empty.
std::string writeAll(int fd, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (waitUntilWritable(fd, path.string())) continue;
            return kReaderStopped;
        }
        if (n < 0) return systemErrorWords(errno);
        if (n == 0) return systemErrorWords(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

OutputLog::OutputLog(std::string what, std::filesystem::path path) : what_(std::move(what)), path_(std::move(path)) {}

OutputLog::~OutputLog() { close(); }

std::string OutputLog::output() const { return outputName(what_, path_); }

bool OutputLog::open() {
    if (fd_ >= 0) return true;
    // Without waiting: a FIFO nobody reads would hold its writer for ever.
    std::string error;
    fd_ = openLog(path_, error);
    if (fd_ < 0) {
        lose(0, error);
        return false;
    }
    struct stat st {};
    regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    return true;
}

void OutputLog::lose(std::uint64_t count, const std::string& why) {
    lost_ += count;
    const bool first = firstError_.empty();
    if (first) firstError_ = why;
    if (first) reportOutputFailure(output(), why);
    if (lost_ > 0)
        recountOutputFailure(output(), firstError_ + "; " + std::to_string(lost_) + " of " + std::to_string(lines_) +
                                           (lines_ == 1 ? " line" : " lines") + " not written");
}

bool OutputLog::ready() {
    LockGuard lock(mutex_);
    return open();
}

bool OutputLog::append(std::string_view lines, std::uint64_t count) {
    LockGuard lock(mutex_);
    lines_ += count;
    if (!open()) {
        lose(count, firstError_);
        return false;
    }
    const off_t before = regular_ ? ::lseek(fd_, 0, SEEK_END) : -1;
    const std::string error = writeAll(fd_, lines, path_);
    if (error.empty()) return true;
    // A line cut short (a full disk) is taken back: the log holds whole lines only.
    if (before >= 0) (void)::ftruncate(fd_, before);
    lose(count, error);
    // A reader that left or stopped: a later line opens the log again (a new reader may come).
    if (!regular_) {
        ::close(fd_);
        fd_ = -1;
    }
    return false;
}

void OutputLog::lost(std::uint64_t count, const std::string& why) {
    LockGuard lock(mutex_);
    lines_ += count;
    lose(count, why);
}

void OutputLog::close() {
    LockGuard lock(mutex_);
    if (fd_ < 0) return;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) lose(0, systemErrorWords(errno));
}

std::uint64_t OutputLog::lostLines() const {
    LockGuard lock(mutex_);
    return lost_;
}

bool appendOutputLines(std::string_view what, const std::filesystem::path& path, std::string_view lines) {
    std::string error;
    const int fd = openLog(path, error);
    if (fd >= 0) {
        error = writeAll(fd, lines, path);
        if (::close(fd) != 0 && error.empty() && errno != EINTR) error = systemErrorWords(errno);
    }
    if (error.empty()) return true;
    reportOutputFailure(outputName(what, path), error);
    return false;
}

}  // namespace sonnarius::platform
