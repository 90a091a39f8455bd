#include "platform/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/regular_file.h"
#include "platform/system_error.h"

namespace sonnarius::platform {

namespace {

std::string systemError(const char* what, const std::filesystem::path& path, int err) {
    return std::string(what) + " " + path.string() + ": " + systemErrorWords(err);
}

int syncFolderOf(const std::filesystem::path& file) {
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int rc = ::fsync(fd);
    const int err = rc == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

}  // namespace

std::filesystem::path temporaryPathFor(const std::filesystem::path& target) {
    std::filesystem::path tmp = target;
    tmp += ".tmp";
    return tmp;
}

std::string replacementFile(const std::filesystem::path& path, std::filesystem::path& file) {
    std::filesystem::path current = path;
    struct stat st {};
    for (int hops = 0;; ++hops) {
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) break;  // made by the replacement
            return systemError("cannot replace", path, errno);
        }
        if (!S_ISLNK(st.st_mode)) {
            if (S_ISREG(st.st_mode)) break;
            const std::string named = current == path ? path.string() : path.string() + " (a link to " + current.string() + ")";
            return "cannot replace " + named + ": it is " + fileKindText(st.st_mode) + ", not a regular file";
        }
        if (hops == 40) return "cannot replace " + path.string() + ": too many links";
        std::error_code ec;
        const std::filesystem::path next = std::filesystem::read_symlink(current, ec);
        if (ec) return "cannot replace " + path.string() + ": cannot read the link " + current.string() + " (" + ec.message() + ")";
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    file = std::move(current);
    return {};
}

std::string writeFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
    return writeFileAtomicallyByStep(target, bytes).error;
}

namespace {

// Writes, flushes and closes `path`; on failure the step and its text, the file removed again.
AtomicWriteResult writeFlushedByStep(const std::filesystem::path& path, std::string_view bytes) {
    using Step = AtomicWriteStep;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return {Step::Create, systemError("cannot create", path, errno)};
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return {Step::Write, systemError("cannot write", path, err)};
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return {Step::Write, systemError("cannot flush", path, err)};
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(path.c_str());
        return {Step::Write, systemError("cannot close", path, err)};
    }
    return {};
}

}  // namespace

AtomicWriteResult writeFileAtomicallyByStep(const std::filesystem::path& target, std::string_view bytes) {
    std::filesystem::path file;
    if (std::string refused = replacementFile(target, file); !refused.empty())
        return {AtomicWriteStep::Create, std::move(refused)};
    const std::filesystem::path tmp = temporaryPathFor(file);
    AtomicWriteResult written = writeFlushedByStep(tmp, bytes);
    if (!written.error.empty()) return written;
    std::string moved = moveFileReplacing(tmp, file);
    if (moved.empty()) return {};
    ::unlink(tmp.c_str());
    return {AtomicWriteStep::Replace, std::move(moved)};
}

std::string FileLayer::writeFlushed(const std::filesystem::path& path, std::string_view bytes) {
    return writeFlushedByStep(path, bytes).error;
}

std::string FileLayer::replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    return moveFileReplacing(from, to);
}

void FileLayer::remove(const std::filesystem::path& path) { ::unlink(path.c_str()); }

std::string replaceFilesTogether(const std::vector<FileReplacement>& files, FileLayer& layer) {
    std::vector<std::filesystem::path> written;
    std::vector<std::filesystem::path> targets;
    const auto discard = [&](std::string error) {
        for (const auto& tmp : written) layer.remove(tmp);
        return error;
    };
    for (const FileReplacement& file : files) {
        // What is no regular file in a target's place is refused before any is written.
        std::filesystem::path target;
        if (std::string refused = replacementFile(file.target, target); !refused.empty())
            return discard(std::move(refused));
        const std::filesystem::path tmp = temporaryPathFor(target);
        if (std::string error = layer.writeFlushed(tmp, file.bytes); !error.empty()) {
            layer.remove(tmp);
            return discard(std::move(error));
        }
        written.push_back(tmp);
        targets.push_back(std::move(target));
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (std::string error = layer.replace(written[i], targets[i]); !error.empty()) {
            written.erase(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(i));
            return discard(std::move(error));
        }
    }
    return {};
}

std::string moveFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return systemError("cannot replace", to, errno);
    if (const int err = syncFolderOf(to); err != 0) return systemError("cannot flush folder of", to, err);
    return {};
}

namespace {

// rename without replacing; where the file system cannot say "no replace", a hard link (which
// never replaces either) and the removal of the old name. 0 or errno.
int renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    return ::unlink(from.c_str()) == 0 ? 0 : errno;
}

// The ".<local date and time>[-n].bad" suffix of the n-th try (n from 1).
std::string damagedSuffix(const char* stamp, int n) {
    std::string suffix = ".";
    suffix += stamp;
    if (n > 1) {
        suffix += '-';
        suffix += std::to_string(n);
    }
    suffix += ".bad";
    return suffix;
}

void localStamp(char (&stamp)[32]) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
}

}  // namespace

std::string setAsideDamagedFile(const std::filesystem::path& file, std::filesystem::path& movedTo) {
    char stamp[32];
    localStamp(stamp);
    for (int n = 1; n <= 1000; ++n) {
        std::filesystem::path aside = file;
        aside += damagedSuffix(stamp, n);
        const int err = renameWithoutReplacing(file, aside);
        if (err == EEXIST) continue;
        if (err != 0) return systemError("cannot set aside", file, err);
        movedTo = std::move(aside);
        return {};  // the fresh document's replacement flushes the folder
    }
    return systemError("cannot set aside", file, EEXIST);
}

std::string keepDamagedCopy(const std::filesystem::path& nameBase, std::string_view bytes,
                            std::filesystem::path& keptAs) {
    char stamp[32];
    localStamp(stamp);
    for (int n = 1; n <= 1000; ++n) {
        std::filesystem::path kept = nameBase;
        kept += damagedSuffix(stamp, n);
        // Made new, never through a link: an existing name is never written.
        const int fd = ::open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return systemError("cannot create", kept, errno);
        std::size_t done = 0;
        int err = 0;
        while (done < bytes.size() && err == 0) {
            const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (w < 0 && errno != EINTR) err = errno;
            if (w > 0) done += static_cast<std::size_t>(w);
        }
        if (err == 0 && ::fsync(fd) != 0) err = errno;
        if (::close(fd) != 0 && err == 0) err = errno;
        if (err == 0) err = syncFolderOf(kept);
        if (err != 0) {
            ::unlink(kept.c_str());
            return systemError("cannot write", kept, err);
        }
        keptAs = std::move(kept);
        return {};
    }
    return systemError("cannot create", nameBase, EEXIST);
}

}  // namespace sonnarius::platform
