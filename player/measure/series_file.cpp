#include "player/measure/series_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/shown_name.h"
#include "platform/regular_file.h"
#include "platform/system_error.h"
#include "player/measure/file_protocol.h"

namespace sonnarius::measure {

namespace {

constexpr std::size_t kBufferLimit = 64 * 1024;

// Whether a pipe or a device stands in the path's place (links followed): written as it is.
bool isStream(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
}

}  // namespace

SeriesFile::~SeriesFile() {
    if (staged_) remove();
    else close();
}

bool SeriesFile::create(const std::filesystem::path& path, bool staged) {
    // A staged file not handed over goes; one in place stays as it was written.
    if (staged_) remove();
    close();
    made_ = false;
    temporary_.clear();
    path_ = path;
    buffer_.clear();
    written_ = 0;
    failed_ = true;  // until it is open
    staged_ = false;
    if (isStream(path)) {
        // Opened without waiting: a FIFO that no program reads in the file's place is named.
        if (!file_.create(path)) {
            error_ = "cannot create " + shownName(path) + ": " + file_.lastError();
            return false;
        }
        failed_ = false;
        return true;
    }
    if (std::string refused = platform::replacementFile(path, target_); !refused.empty()) {
        error_ = std::move(refused);
        return false;
    }
    platform::TemporaryFile made;
    if (std::string error = platform::createTemporaryBeside(target_, platform::NewFileAccess::OwnerOnly, made);
        !error.empty()) {
        error_ = std::move(error);
        return false;
    }
    // The series' files are the user's alone, whatever mode a file in their place had.
    (void)::fchmod(made.descriptor, 0600);
    file_.adopt(made.descriptor, path.string());
    temporary_ = std::move(made.path);
    made_ = true;
    if (!staged) {
        // In place at once (an earlier file there replaced whole), growing there.
        if (std::string error = platform::moveFileReplacing(temporary_, target_); !error.empty()) {
            error_ = std::move(error);
            remove();
            return false;
        }
        temporary_ = target_;
    }
    staged_ = staged;
    failed_ = false;
    return true;
}

void SeriesFile::write(std::string_view text) {
    if (!file_.isOpen() || failed_) return;
    buffer_.append(text);
    if (buffer_.size() >= kBufferLimit) flush();
}

void SeriesFile::flush() {
    if (!file_.isOpen() || failed_) return;
    if (guard_) guard_([this] { flushNow(); });
    else flushNow();
}

void SeriesFile::flushNow() {
    if (!file_.isOpen() || failed_) return;
    // A pipe whose reader is slower than the series is waited for as every output waits for one:
    // until the program is asked to end.
    if (!file_.write(buffer_.data(), buffer_.size())) {
        // Cut back to the last whole flush, so no row is left half written.
        if (file_.seekable()) file_.truncate(written_);
        failed_ = true;
        const std::string why = file_.lastError();
        error_ = "cannot write " + shownName(path_) + ": " + (why.empty() ? std::string(std::strerror(ENOSPC)) : why);
        buffer_.clear();
        return;
    }
    written_ += buffer_.size();
    buffer_.clear();
}

void SeriesFile::close() {
    if (!file_.isOpen()) return;
    flush();
    file_.close();
}

void SeriesFile::remove() {
    buffer_.clear();
    file_.close();
    if (made_ && !temporary_.empty()) ::unlink(temporary_.c_str());
    made_ = false;
    staged_ = false;
    temporary_.clear();
}

std::optional<platform::SetMember> SeriesFile::takeStaged() {
    if (!staged_ || file_.isOpen() || failed_) return std::nullopt;
    platform::SetMember member{temporary_, target_};
    made_ = false;
    staged_ = false;
    temporary_.clear();
    return member;
}

std::optional<platform::SetMember> SeriesFile::stagedOpen() {
    flush();
    if (!staged_ || !file_.isOpen() || failed_) return std::nullopt;
    platform::SetMember member{temporary_, target_};
    // In place from here: the same file under its name, as one a launcher's series made.
    temporary_ = target_;
    staged_ = false;
    return member;
}

std::string SeriesFile::takeError() {
    std::string error;
    error.swap(error_);
    return error;
}

std::string notRegularFile(const std::filesystem::path& path) {
    // Looked at, never opened: a FIFO is not touched.
    return platform::notRegularFileText(path).empty() ? std::string() : shownName(path) + " is not a regular file";
}

std::string writeSeriesFile(const std::filesystem::path& path, std::string_view text) {
    return writeFileAtomic(path, text);
}

std::optional<platform::SetMember> stageSeriesFile(const std::filesystem::path& path, std::string_view text,
                                                   std::string& error) {
    SeriesFile file;
    if (!file.create(path, true)) {
        error = file.takeError();
        return std::nullopt;
    }
    file.write(text);
    file.close();
    error = file.takeError();
    return error.empty() ? file.takeStaged() : std::nullopt;
}

}  // namespace sonnarius::measure
