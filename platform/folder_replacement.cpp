#include "platform/folder_replacement.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/shown_name.h"
#include "platform/atomic_file.h"
#include "platform/regular_file.h"
#include "platform/run_files.h"
#include "platform/system_error.h"

namespace sonnarius::platform {

namespace fs = std::filesystem;

namespace {

std::string failure(const char* what, const fs::path& path, int err) {
    return std::string(what) + " " + shownName(path) + ": " + systemErrorWords(err);
}

int syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

// The folder a link (or a chain of them) at `path` names, or `path`; an error text when the chain
// cannot be followed.
std::string followLinks(const fs::path& path, fs::path& folder) {
    fs::path current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            folder = current;
            return {};
        }
        std::error_code ec;
        const fs::path next = fs::read_symlink(current, ec);
        if (ec) return "cannot write " + shownName(path) + ": cannot read the link " + shownName(current) + " (" + ec.message() + ")";
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return "cannot write " + shownName(path) + ": too many links";
}

}  // namespace

FolderReplacement::FolderReplacement(fs::path target) : asked_(std::move(target)) {}

FolderReplacement::~FolderReplacement() { discard(); }

std::string FolderReplacement::begin() {
    if (std::string error = followLinks(asked_, target_); !error.empty()) return error;
    if (target_.filename().empty()) target_ = target_.parent_path();  // "DIR/" names DIR
    struct stat st {};
    const bool there = ::stat(target_.c_str(), &st) == 0;
    if (there && !S_ISDIR(st.st_mode))
        return "cannot write " + shownName(asked_) + ": it is " + fileKindText(st.st_mode) + ", not a folder";
    if (const auto input = inputAt(target_); input)
        return "cannot write " + shownName(asked_) + ": it is " + inputWords(*input) + ", " + inputRole(*input);
    if (const auto input = inputWithin(target_); input)
        return "cannot write " + shownName(asked_) + ": it holds " + inputWords(*input) + ", " + inputRole(*input);
    TemporaryFile made;
    if (std::string error = createTemporaryFolderBeside(target_, made); !error.empty()) return error;
    // The target is this run's output from here on: reading the earlier set makes no input of it.
    noteOutput(target_);
    lock_ = made.descriptor;
    building_ = std::move(made.path);
    // The new folder is what the target is: its mode (a new folder's when there is none).
    if (there && ::fchmod(lock_, st.st_mode & 07777) != 0) {
        const int err = errno;
        discard();
        return failure("cannot set the mode of", building_, err);
    }
    return {};
}

std::string FolderReplacement::inTargetWords(std::string text) const {
    if (building_.empty()) return text;
    const std::string from = building_.string();
    const std::string to = asked_.string();
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string FolderReplacement::commit() {
    if (lock_ < 0) return "cannot write " + shownName(asked_) + ": nothing was built";
    if (::fsync(lock_) != 0) {
        const int err = errno;
        discard();
        return failure("cannot flush", building_, err);
    }
    struct stat st {};
    bool there = ::lstat(target_.c_str(), &st) == 0;
    if (!there && ::renameat2(AT_FDCWD, building_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        if (err != EEXIST) {
            discard();
            return failure("cannot put the new folder in the place of", asked_, err);
        }
        // Another run put its set there since: this one takes its place, as the later of two
        // writes of one file does.
        there = true;
    }
    if (there) {
        // One step: a reader finds the earlier set or the new one, whole.
        if (::renameat2(AT_FDCWD, building_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) != 0) {
            const int err = errno;
            discard();
            return failure("cannot put the new folder in the place of", asked_, err);
        }
        // The earlier set is now at the new folder's name: removed (a run killed here leaves it
        // for the next one's sweep).
        std::error_code ec;
        fs::remove_all(building_, ec);
    }
    committed_ = true;
    ::close(lock_);
    lock_ = -1;
    noteOutput(target_);
    if (const int err = syncFolder(target_.parent_path()); err != 0) return failure("cannot flush the folder of", asked_, err);
    return {};
}

void FolderReplacement::discard() {
    if (lock_ < 0) return;
    if (!committed_) {
        std::error_code ec;
        fs::remove_all(building_, ec);
    }
    ::close(lock_);
    lock_ = -1;
}

}  // namespace sonnarius::platform
