#include "platform/atomic_file.h"
#include "common/shown_name.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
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
    return std::string(what) + " " + shownName(path) + ": " + systemErrorWords(err);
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

// moveFileReplacing, with the errno of the call that failed.
std::string moveReplacing(const std::filesystem::path& from, const std::filesystem::path& to, int& failedWith) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        failedWith = errno;
        return systemError("cannot replace", to, failedWith);
    }
    if (const int err = syncFolderOf(to); err != 0) {
        failedWith = err;
        return systemError("cannot flush folder of", to, err);
    }
    return {};
}

}  // namespace

namespace {

constexpr std::size_t kNameMax = 255;                  // bytes of one name on Linux's file systems
constexpr std::string_view kTemporaryTail = ".tmp";
constexpr std::size_t kRandomChars = 6;                // mkostemps' XXXXXX

// The part of a target's name its temporary name starts with: the whole name, or as much of it as
// leaves room for ".XXXXXX.tmp", cut at a UTF-8 character's start.
std::string temporaryStem(const std::string& name) {
    const std::size_t room = kNameMax - 1 - kRandomChars - kTemporaryTail.size();
    if (name.size() <= room) return name;
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

// The process's umask, read without changing it (umask(2) would, for every thread at once).
mode_t currentUmask() {
    FILE* status = std::fopen("/proc/self/status", "re");
    mode_t mask = 022;
    if (status == nullptr) return mask;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            mask = static_cast<mode_t>(value & 0777);
            break;
        }
    }
    std::fclose(status);
    return mask;
}

}  // namespace

std::string createTemporaryBeside(const std::filesystem::path& file, NewFileAccess access, TemporaryFile& made) {
    mode_t mode = 0;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
    } else {
        mode = (access == NewFileAccess::OwnerOnly ? 0600 : 0644) & ~currentUmask();
    }
    std::filesystem::path folder = file.parent_path();
    std::string pattern = temporaryStem(file.filename().string());
    pattern += '.';
    pattern.append(kRandomChars, 'X');
    pattern += kTemporaryTail;
    std::filesystem::path templ = folder.empty() ? std::filesystem::path(pattern) : folder / pattern;
    std::string buffer = templ.string();
    // mkostemps makes the name new with O_EXCL (so never through a link) at mode 0600.
    const int fd = ::mkostemps(buffer.data(), static_cast<int>(kTemporaryTail.size()), O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        std::string error = systemError("cannot create a temporary file beside", file, err);
        errno = err;  // for a caller that words the failure itself
        return error;
    }
    if (::fchmod(fd, mode) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(buffer.c_str());
        std::string error = systemError("cannot set the mode of", buffer, err);
        errno = err;
        return error;
    }
    made.descriptor = fd;
    made.path = std::move(buffer);
    return {};
}

bool isTemporaryNameOf(const std::filesystem::path& target, const std::string& name) {
    const std::string stem = temporaryStem(target.filename().string());
    const std::size_t length = stem.size() + 1 + kRandomChars + kTemporaryTail.size();
    return name.size() == length && name.compare(0, stem.size(), stem) == 0 && name[stem.size()] == '.' &&
           name.compare(length - kTemporaryTail.size(), kTemporaryTail.size(), kTemporaryTail) == 0;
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
            const std::string named = current == path ? shownName(path) : shownName(path) + " (a link to " + shownName(current) + ")";
            return "cannot replace " + named + ": it is " + fileKindText(st.st_mode) + ", not a regular file";
        }
        if (hops == 40) return "cannot replace " + shownName(path) + ": too many links";
        std::error_code ec;
        const std::filesystem::path next = std::filesystem::read_symlink(current, ec);
        if (ec) return "cannot replace " + shownName(path) + ": cannot read the link " + shownName(current) + " (" + ec.message() + ")";
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    file = std::move(current);
    return {};
}

std::string writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, NewFileAccess access) {
    return writeFileAtomicallyByStep(target, bytes, access).error;
}

namespace {

// Makes a temporary file beside `target`, writes, flushes and closes it; on failure the step and
// its text, the file removed again.
AtomicWriteResult writeFlushedByStep(const std::filesystem::path& target, std::string_view bytes, NewFileAccess access,
                                     std::filesystem::path& path) {
    using Step = AtomicWriteStep;
    TemporaryFile made;
    if (std::string error = createTemporaryBeside(target, access, made); !error.empty())
        return {Step::Create, std::move(error), errno};
    const int fd = made.descriptor;
    path = made.path;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return {Step::Write, systemError("cannot write", path, err), err};
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return {Step::Write, systemError("cannot flush", path, err), err};
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(path.c_str());
        return {Step::Write, systemError("cannot close", path, err), err};
    }
    return {};
}

}  // namespace

AtomicWriteResult writeFileAtomicallyByStep(const std::filesystem::path& target, std::string_view bytes,
                                            NewFileAccess access) {
    std::filesystem::path file;
    if (std::string refused = replacementFile(target, file); !refused.empty())
        return {AtomicWriteStep::Create, std::move(refused)};
    std::filesystem::path tmp;
    AtomicWriteResult written = writeFlushedByStep(file, bytes, access, tmp);
    if (!written.error.empty()) return written;
    int failedWith = 0;
    std::string moved = moveReplacing(tmp, file, failedWith);
    if (moved.empty()) return {};
    ::unlink(tmp.c_str());
    return {AtomicWriteStep::Replace, std::move(moved), failedWith};
}

std::string FileLayer::writeFlushed(const std::filesystem::path& target, std::string_view bytes, NewFileAccess access,
                                    std::filesystem::path& temporary) {
    return writeFlushedByStep(target, bytes, access, temporary).error;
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
        std::filesystem::path tmp;
        if (std::string error = layer.writeFlushed(target, file.bytes, file.access, tmp); !error.empty()) {
            if (!tmp.empty()) layer.remove(tmp);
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
    int failedWith = 0;
    return moveReplacing(from, to, failedWith);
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
