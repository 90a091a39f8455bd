#include "platform/atomic_file.h"
#include "common/shown_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>

#include "common/number_text.h"
#include "platform/file_kind.h"
#include "platform/file_lock.h"
#include "platform/random_bytes.h"
#include "platform/regular_file.h"
#include "platform/run_files.h"
#include "platform/system_error.h"
#include "platform/unfinished_files.h"
#include "platform/whole_leftover.h"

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
    noteOutput(to);
    if (const int err = syncFolderOf(to); err != 0) {
        failedWith = err;
        return systemError("cannot flush folder of", to, err);
    }
    return {};
}

}  // namespace

namespace {

constexpr std::size_t kNameMax = 255;                  // bytes of one name on Linux's file systems
constexpr std::string_view kTemporaryMark = ".sn-";    // what tells a temporary name from a user's
constexpr std::string_view kTemporaryTail = ".tmp";
constexpr std::size_t kRandomChars = 6;
constexpr std::size_t kTemporaryTailLength = kTemporaryMark.size() + kRandomChars + kTemporaryTail.size();

// The part of a target's name its temporary name starts with: the whole name, or as much of it as
// leaves room for ".sn-XXXXXX.tmp", cut at a UTF-8 character's start.
std::string temporaryStem(const std::string& name) {
    const std::size_t room = kNameMax - kTemporaryMark.size() - kRandomChars - kTemporaryTail.size();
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

// A fresh temporary name for `stem`: "<stem>.sn-XXXXXX.tmp".
std::string temporaryName(const std::string& stem) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uint8_t random[kRandomChars] = {};
    if (!randomBytes(random, sizeof random)) {
        // Without the generator: the time and an address tell two writers apart well enough; a
        // name that is taken is tried again.
        std::uint64_t mix = static_cast<std::uint64_t>(std::time(nullptr)) ^ reinterpret_cast<std::uintptr_t>(&mix) ^
                            static_cast<std::uint64_t>(::getpid()) << 20;
        for (std::uint8_t& byte : random) {
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
            byte = static_cast<std::uint8_t>(mix >> 56);
        }
    }
    std::string name = stem;
    name += kTemporaryMark;
    for (const std::uint8_t byte : random) name += kLetters[byte % (sizeof kLetters - 1)];
    name += kTemporaryTail;
    return name;
}

// The temporary file, made locked: where the file system can, it is made without a name, locked,
// and only then linked under its name, so a sweep never finds it unlocked; elsewhere it is made
// under its name and locked at once. The descriptor, or -1 with errno set.
int makeLockedTemporary(const std::filesystem::path& folder, const std::string& stem, int flags,
                        std::filesystem::path& made) {
    const std::filesystem::path where = folder.empty() ? std::filesystem::path(".") : folder;
    const int access = O_RDWR | O_CLOEXEC | flags;
    int anonymous = ::open(where.c_str(), O_TMPFILE | access, 0600);
    if (anonymous >= 0) {
        ::flock(anonymous, LOCK_EX);
        const std::string self = "/proc/self/fd/" + std::to_string(anonymous);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::filesystem::path name = folder / temporaryName(stem);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                made = name;
                return anonymous;
            }
            if (errno != EEXIST) break;
        }
        // No /proc to link through, or a file system that links no unnamed file: made by name.
        ::close(anonymous);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path name = folder / temporaryName(stem);
        const int fd = ::open(name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX);
            made = name;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// Why no temporary file could be made beside `file`: a folder that is not there, or is no folder,
// named as such; else the system's reason.
std::string temporaryFileError(const std::filesystem::path& file, int err) {
    const std::string beside = "cannot create a temporary file beside " + shownName(file) + ": ";
    const std::filesystem::path folder = file.parent_path();
    struct stat st {};
    if ((err == ENOENT || err == ENOTDIR) && !folder.empty()) {
        if (::stat(folder.c_str(), &st) != 0 && errno == ENOENT)
            return beside + "the folder " + shownName(folder) + " does not exist";
        if (::stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            return beside + shownName(folder) + " is " + fileKindText(st.st_mode) + ", not a folder";
    }
    return beside + systemErrorWords(err);
}

std::string megabytesText(std::uintmax_t bytes) {
    return bytes >= 100000 ? formatFixed(static_cast<double>(bytes) / 1e6, 1) + " MB" : std::to_string(bytes) + " bytes";
}

// Whether a writer still holds the temporary file or folder at `path` (its lock); a file that
// cannot be opened or is no file or folder of this kind is taken as held: it is never removed.
bool stillHeld(const std::filesystem::path& path, bool folder) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0) return true;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

}  // namespace

namespace {

// Removes the leftovers among `names` in `folder` (temporary names whose writer is gone) and says
// once what went, `where` naming what they were left at. The paths removed.
std::vector<std::filesystem::path> sweep(const std::filesystem::path& folder, std::vector<std::string> names,
                                         const std::string& where) {
    std::vector<std::filesystem::path> removed;
    std::sort(names.begin(), names.end());
    std::uintmax_t bytes = 0;
    std::string listed;
    for (const std::string& name : names) {
        const std::filesystem::path path = folder / name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        const bool isFolder = S_ISDIR(st.st_mode);
        if ((!isFolder && !S_ISREG(st.st_mode)) || stillHeld(path, isFolder)) continue;
        if (!isFolder && isWholeRecording(path)) {
            // A take whose run ended at once: the user's, never a cleanup's to delete.
            const std::string size = megabytesText(static_cast<std::uintmax_t>(st.st_size));
            const std::filesystem::path target = folder / name.substr(0, name.size() - kTemporaryTailLength);
            std::filesystem::path keptAs;
            // Owed from the moment it moves: an ending at once before its words names it itself.
            OwedLine owed;
            const std::string error = keepRecordingAside(path, target, keptAs, [&](const std::filesystem::path& kept) {
                owed.expect("kept the whole recording a stopped run left " + where + ": " + shownName(name) + ", now " +
                                shownName(kept) + " (" + size + ")",
                            path, kept);
            });
            if (error.empty())
                owed.sayWith(sayOutputNote);
            else if (::lstat(path.c_str(), &st) == 0)  // else another start took it in hand meanwhile
                sayOutputNote("kept the whole recording a stopped run left " + where + " where it lies: " +
                              shownName(path) + " (" + size + "; " + error + ")");
            continue;
        }
        std::error_code ec;
        std::uintmax_t size = 0;
        if (isFolder) {
            for (const auto& item : std::filesystem::recursive_directory_iterator(path, ec))
                if (item.is_regular_file(ec) && !item.is_symlink(ec)) size += item.file_size(ec);
            if (std::filesystem::remove_all(path, ec) == static_cast<std::uintmax_t>(-1) || ec) continue;
        } else {
            size = static_cast<std::uintmax_t>(st.st_size);
            if (::unlink(path.c_str()) != 0) continue;
        }
        bytes += size;
        listed += (listed.empty() ? "" : ", ") + shownName(name) + (isFolder ? "/" : "");
        removed.push_back(path);
    }
    if (!removed.empty())
        sayOutputNote("removed what a stopped run left " + where + ": " + listed + " (" + megabytesText(bytes) + ")");
    return removed;
}

// The names in `folder` that `keep` takes.
std::vector<std::string> namesIn(const std::filesystem::path& folder, const std::function<bool(const std::string&)>& keep) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir))
        if (keep(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

}  // namespace

std::vector<std::filesystem::path> removeLeftovers(const std::filesystem::path& target) {
    const std::filesystem::path folder = target.parent_path();
    return sweep(folder, namesIn(folder, [&](const std::string& name) { return isTemporaryNameOf(target, name); }),
                 "while writing " + shownName(target));
}

std::vector<std::filesystem::path> removeLeftoversIn(const std::filesystem::path& folder,
                                                     const std::function<bool(const std::string& target)>& ofTarget) {
    return sweep(folder,
                 namesIn(folder,
                         [&](const std::string& name) {
                             if (name.size() <= kTemporaryTailLength) return false;
                             const std::string target = name.substr(0, name.size() - kTemporaryTailLength);
                             return isTemporaryNameOf(target, name) && ofTarget(target);
                         }),
                 "in " + shownName(folder));
}

LeftLock removeLeftLock(const std::filesystem::path& file) {
    LeftLock left;
    // Opened to be locked and removed, never written (no O_CREAT: a missing lock is not made).
    const int fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return left;
    struct stat st {};
    int locked = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
        do locked = ::flock(fd, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
    }
    // Still the file that was locked: one its holder removed and another made meanwhile is that one's.
    struct stat now {};
    if (locked == 0 && ::lstat(file.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
        left.holder = writtenLockHolder(fd);
        if (::unlink(file.c_str()) == 0) left.removed = true;
        else left.error = systemError("cannot remove", file, errno);
    }
    ::close(fd);  // lets go of the lock
    return left;
}

std::string createTemporaryBeside(const std::filesystem::path& file, NewFileAccess access, TemporaryFile& made) {
    return createTemporaryBeside(file, OutputOptions{access, {}, 0}, made);
}

std::string createTemporaryBeside(const std::filesystem::path& file, const OutputOptions& options, TemporaryFile& made) {
    if (std::string refused = inputRefusal(file, options.keeper); !refused.empty()) {
        errno = EEXIST;
        return refused;
    }
    mode_t mode = 0;
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
    } else {
        mode = options.access == NewFileAccess::OwnerProgram ? 0700
               : options.access == NewFileAccess::OwnerOnly  ? 0600
                                                             : 0644 & ~currentUmask();
    }
    removeLeftovers(file);
    std::filesystem::path path;
    const int fd = makeLockedTemporary(file.parent_path(), temporaryStem(file.filename().string()), options.openFlags, path);
    if (fd < 0) {
        const int err = errno;
        std::string error = temporaryFileError(file, err);
        errno = err;  // for a caller that words the failure itself
        return error;
    }
    if (::fchmod(fd, mode) != 0) {
        const int err = errno;
        ::unlink(path.c_str());
        ::close(fd);
        std::string error = systemError("cannot set the mode of", path, err);
        errno = err;
        return error;
    }
    made.descriptor = fd;
    made.path = std::move(path);
    return {};
}

std::string createTemporaryFolderBeside(const std::filesystem::path& target, TemporaryFile& made) {
    removeLeftovers(target);
    const std::string stem = temporaryStem(target.filename().string());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path name = target.parent_path() / temporaryName(stem);
        if (::mkdir(name.c_str(), 0777) != 0) {  // less the umask, as any new folder
            if (errno == EEXIST) continue;
            return systemError("cannot create a folder beside", target, errno);
        }
        // Locked at once: a sweep that comes between finds it empty, and this run's first write
        // into it then fails rather than writes elsewhere.
        const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
            const int err = errno;
            if (fd >= 0) ::close(fd);
            ::rmdir(name.c_str());
            return systemError("cannot create a folder beside", target, err);
        }
        made.descriptor = fd;
        made.path = name;
        return {};
    }
    return systemError("cannot create a folder beside", target, EEXIST);
}

bool isTemporaryNameOf(const std::filesystem::path& target, const std::string& name) {
    const std::string stem = temporaryStem(target.filename().string());
    const std::size_t length = stem.size() + kTemporaryMark.size() + kRandomChars + kTemporaryTail.size();
    if (name.size() != length || name.compare(0, stem.size(), stem) != 0 ||
        name.compare(stem.size(), kTemporaryMark.size(), kTemporaryMark) != 0 ||
        name.compare(length - kTemporaryTail.size(), kTemporaryTail.size(), kTemporaryTail) != 0)
        return false;
    for (std::size_t i = stem.size() + kTemporaryMark.size(); i < length - kTemporaryTail.size(); ++i)
        if (std::isalnum(static_cast<unsigned char>(name[i])) == 0) return false;
    return true;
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
    return writeFileAtomicallyByStep(target, bytes, OutputOptions{access, {}, 0}).error;
}

std::string writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                const OutputOptions& options) {
    return writeFileAtomicallyByStep(target, bytes, options).error;
}

namespace {

// Why `file`'s own name cannot be given to a file in its folder: longer than the folder takes. The
// temporary name beside it is shortened where it would be too long; a move to the file's own name
// would fail only once everything was written.
std::string nameTooLong(const std::filesystem::path& shown, const std::filesystem::path& file) {
    const std::filesystem::path folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const std::size_t name = file.filename().native().size();
    const std::size_t most = nameMax > 0 ? static_cast<std::size_t>(nameMax) : kNameMax;
    if (name <= most) return {};
    errno = ENAMETOOLONG;
    return "cannot replace " + shownName(shown) + ": its name is " + std::to_string(name) +
           " bytes long, longer than the " + std::to_string(most) + " a file name may have there";
}

}  // namespace

std::string beginReplacement(const std::filesystem::path& target, const OutputOptions& options,
                             std::filesystem::path& file, TemporaryFile& made) {
    file = target;
    if (target.filename().empty()) {
        errno = 0;
        return "cannot replace " + shownName(target) + ": it names a folder (it ends in /), not a file";
    }
    if (std::string tooLong = nameTooLong(target, target); !tooLong.empty()) return tooLong;
    struct stat st {};
    if (options.replaceLink && ::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // The link itself is replaced: its target is neither written nor looked at.
    } else if (std::string refused = replacementFile(target, file); !refused.empty()) {
        errno = 0;
        return refused;
    }
    if (std::string tooLong = nameTooLong(target, file); !tooLong.empty()) return tooLong;
    return createTemporaryBeside(file, options, made);
}

namespace {

// Writes and flushes the temporary file `made`, and leaves it open (locked) in `held`; on failure
// the step and its text, the file removed and closed again.
AtomicWriteResult writeFlushedByStep(const TemporaryFile& made, std::string_view bytes, std::filesystem::path& path,
                                     int& held) {
    using Step = AtomicWriteStep;
    const int fd = made.descriptor;
    path = made.path;
    const auto failed = [&](const char* what, int err) {
        ::unlink(path.c_str());
        ::close(fd);
        return AtomicWriteResult{Step::Write, systemError(what, path, err), err};
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed("cannot write", errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return failed("cannot flush", errno);
    held = fd;
    return {};
}

// Makes a temporary file beside `target` (a file, links already followed) and writes it as above.
AtomicWriteResult writeFlushedByStep(const std::filesystem::path& target, std::string_view bytes,
                                     const OutputOptions& options, std::filesystem::path& path, int& held) {
    TemporaryFile made;
    if (std::string error = createTemporaryBeside(target, options, made); !error.empty())
        return {AtomicWriteStep::Create, std::move(error), errno};
    return writeFlushedByStep(made, bytes, path, held);
}

}  // namespace

AtomicWriteResult writeFileAtomicallyByStep(const std::filesystem::path& target, std::string_view bytes,
                                            NewFileAccess access) {
    return writeFileAtomicallyByStep(target, bytes, OutputOptions{access, {}, 0});
}

AtomicWriteResult writeFileAtomicallyByStep(const std::filesystem::path& target, std::string_view bytes,
                                            const OutputOptions& options) {
    std::filesystem::path file;
    TemporaryFile made;
    if (std::string refused = beginReplacement(target, options, file, made); !refused.empty()) {
        const int err = errno;
        return {AtomicWriteStep::Create, std::move(refused), err};
    }
    std::filesystem::path tmp;
    int held = -1;
    AtomicWriteResult written = writeFlushedByStep(made, bytes, tmp, held);
    if (!written.error.empty()) return written;
    // Moved while still open: its lock says to a sweep of another writer that it is no leftover.
    int failedWith = 0;
    std::string moved = inputRefusal(file, options.keeper);
    if (moved.empty()) moved = moveReplacing(tmp, file, failedWith);
    if (!moved.empty()) ::unlink(tmp.c_str());
    // The bytes were flushed before the move: a close error now loses nothing.
    ::close(held);
    if (moved.empty()) return {};
    return {AtomicWriteStep::Replace, std::move(moved), failedWith};
}

FileLayer::~FileLayer() {
    for (const auto& [path, fd] : held_) ::close(fd);
}

void FileLayer::closeHeld(const std::filesystem::path& path) {
    for (auto it = held_.begin(); it != held_.end(); ++it) {
        if (it->first != path) continue;
        ::close(it->second);
        held_.erase(it);
        return;
    }
}

std::string FileLayer::writeFlushed(const std::filesystem::path& target, std::string_view bytes, NewFileAccess access,
                                    std::filesystem::path& temporary) {
    int held = -1;
    AtomicWriteResult written = writeFlushedByStep(target, bytes, OutputOptions{access, {}, 0}, temporary, held);
    if (held >= 0) held_.emplace_back(temporary, held);
    return written.error;
}

std::string FileLayer::replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::string error = moveFileReplacing(from, to);
    closeHeld(from);
    return error;
}

void FileLayer::remove(const std::filesystem::path& path) {
    ::unlink(path.c_str());
    closeHeld(path);
}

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

std::string replaceFileSet(const std::vector<std::filesystem::path>& stale, const std::vector<SetMember>& members) {
    // Nothing goes, and nothing moves, when one name of the set is an input or a kept file: the
    // earlier set's removal would take it with it.
    std::vector<std::filesystem::path> names = stale;
    for (const SetMember& member : members) names.push_back(member.target);
    for (const std::filesystem::path& name : names) {
        if (std::string refused = inputRefusal(name); !refused.empty()) {
            for (const SetMember& member : members) ::unlink(member.temporary.c_str());
            return refused;
        }
    }
    for (const std::filesystem::path& file : stale) {
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
            const int err = errno;
            for (const SetMember& member : members) ::unlink(member.temporary.c_str());
            return systemError("cannot remove", file, err);
        }
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (std::string error = moveFileReplacing(members[i].temporary, members[i].target); !error.empty()) {
            for (std::size_t j = i; j < members.size(); ++j) ::unlink(members[j].temporary.c_str());
            return error;
        }
    }
    return {};
}

std::string moveFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                              std::string_view keeper) {
    if (std::string refused = inputRefusal(to, keeper); !refused.empty()) return refused;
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

std::string moveFileToNewName(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (const int err = renameWithoutReplacing(from, to); err != 0) return systemError("cannot create", to, err);
    noteOutput(to);
    if (const int err = syncFolderOf(to); err != 0) return systemError("cannot flush folder of", to, err);
    return {};
}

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

namespace {

// The start of a kept recording's name: `name` less a ".wav" ending, cut at a UTF-8 character's
// start where the whole would pass the system's limit with `room` bytes after it.
std::string keptRecordingStem(const std::string& name, std::size_t room) {
    std::string stem = name;
    if (stem.size() > 4) {
        std::string ending = stem.substr(stem.size() - 4);
        std::transform(ending.begin(), ending.end(), ending.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ending == ".wav") stem.resize(stem.size() - 4);
    }
    if (stem.size() + room <= kNameMax) return stem;
    std::size_t cut = kNameMax - room;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    return stem.substr(0, cut);
}

}  // namespace

std::string createPrivateFile(const std::filesystem::path& file, const std::uint8_t* bytes, std::size_t length,
                              bool& existed) {
    existed = false;
    removeLeftovers(file);
    std::filesystem::path tmp;
    const int fd = makeLockedTemporary(file.parent_path(), temporaryStem(file.filename().string()), 0, tmp);
    if (fd < 0) return systemError("cannot create", file, errno);
    int err = ::fchmod(fd, 0600) == 0 ? 0 : errno;
    for (std::size_t done = 0; err == 0 && done < length;) {
        const ssize_t n = ::write(fd, bytes + done, length - done);
        if (n < 0 && errno != EINTR) err = errno;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        ::close(fd);
        return systemError("cannot write", file, err);
    }
    // Named while still open: its lock tells a sweep that it is no leftover.
    err = renameWithoutReplacing(tmp, file);
    if (err != 0) ::unlink(tmp.c_str());
    ::close(fd);
    if (err == EEXIST) {
        existed = true;
        return {};
    }
    if (err != 0) return systemError("cannot create", file, err);
    if (const int flushed = syncFolderOf(file); flushed != 0) return systemError("cannot flush folder of", file, flushed);
    return {};
}

std::string keepRecordingAside(const std::filesystem::path& file, const std::filesystem::path& target,
                               std::filesystem::path& keptAs,
                               const std::function<void(const std::filesystem::path& name)>& beforeTry) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return systemError("cannot keep", file, errno);
    std::tm local{};
    ::localtime_r(&st.st_mtime, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string stem = keptRecordingStem(target.filename().string(), std::strlen(stamp) + 10);
    for (int n = 1; n <= 1000; ++n) {
        std::filesystem::path kept = target.parent_path() / (stem + "." + stamp + (n > 1 ? "-" + std::to_string(n) : "") + ".wav");
        if (beforeTry) beforeTry(kept);
        const int err = renameWithoutReplacing(file, kept);
        if (err == EEXIST) continue;
        if (err != 0) return systemError("cannot give a name of its own to", file, err);
        if (const int flushed = syncFolderOf(kept); flushed != 0) return systemError("cannot flush folder of", kept, flushed);
        keptAs = std::move(kept);
        return {};
    }
    return systemError("cannot give a name of its own to", file, EEXIST);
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

namespace {

// A note of files replaced together: the phase ("writing": only the targets are known; "moving":
// every temporary file is written), then each target and its temporary file, every field ended by
// a NUL (names hold none).
constexpr std::string_view kNoteWriting = "writing";
constexpr std::string_view kNoteMoving = "moving";
constexpr std::size_t kNoteLimit = 1 << 16;

struct TogetherNote {
    bool moving = false;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> files;  // target, temporary
};

std::string noteText(const TogetherNote& note) {
    std::string text(note.moving ? kNoteMoving : kNoteWriting);
    text += '\0';
    for (const auto& [target, temporary] : note.files) {
        text += target.string();
        text += '\0';
        text += temporary.string();
        text += '\0';
    }
    return text;
}

std::optional<TogetherNote> parseNote(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        fields.push_back(text.substr(start, end - start));
    if (start != text.size() || fields.empty() || fields.size() % 2 != 1) return std::nullopt;
    if (fields[0] != kNoteWriting && fields[0] != kNoteMoving) return std::nullopt;
    TogetherNote note;
    note.moving = fields[0] == kNoteMoving;
    for (std::size_t i = 1; i < fields.size(); i += 2) note.files.emplace_back(fields[i], fields[i + 1]);
    return note;
}

}  // namespace

std::string replaceFilesTogether(const std::vector<FileReplacement>& files, FileLayer& layer,
                                 const std::filesystem::path& note) {
    TogetherNote noted;
    for (const FileReplacement& file : files) {
        std::filesystem::path target;
        if (std::string refused = replacementFile(file.target, target); !refused.empty()) return refused;
        noted.files.emplace_back(target, std::filesystem::path());
    }
    bool kept = writeFileAtomically(note, noteText(noted), NewFileAccess::OwnerOnly).empty();
    std::vector<std::filesystem::path> written;
    const auto discard = [&](std::string error) {
        for (const auto& tmp : written) layer.remove(tmp);
        if (kept) ::unlink(note.c_str());
        return error;
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::filesystem::path tmp;
        if (std::string error = layer.writeFlushed(noted.files[i].first, files[i].bytes, files[i].access, tmp);
            !error.empty()) {
            if (!tmp.empty()) layer.remove(tmp);
            return discard(std::move(error));
        }
        written.push_back(tmp);
        noted.files[i].second = tmp;
    }
    // Every file is whole under its temporary name: from here on a kill leaves a save that the
    // next start completes.
    noted.moving = true;
    kept = kept && writeFileAtomically(note, noteText(noted), NewFileAccess::OwnerOnly).empty();
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (std::string error = layer.replace(written[i], noted.files[i].first); !error.empty()) {
            if (i == 0 || !kept) {
                written.erase(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(i));
                return discard(std::move(error));
            }
            // Some files are in place already: the note stays, so that the next start moves the
            // rest (or finds them gone and says so).
            return error;
        }
    }
    if (kept) ::unlink(note.c_str());
    return {};
}

FinishedTogether finishFilesTogether(const std::filesystem::path& note) {
    FinishedTogether finished;
    // Read as what a stopped run left, not as an input of the run: the next save writes it again.
    std::string text;
    const RegularFileRead result = readLeftFile(note, kNoteLimit, text);
    if (result == RegularFileRead::cannotOpen && errno == ENOENT) return finished;
    const bool read = result == RegularFileRead::ok;
    const std::optional<TogetherNote> noted = read ? parseNote(text) : std::optional<TogetherNote>();
    if (!noted) {
        finished.error = "cannot read " + shownName(note) + ", the note of a save a stopped run left; it is removed";
        ::unlink(note.c_str());
        return finished;
    }
    for (const auto& [target, temporary] : noted->files)
        if (!temporary.empty() && std::filesystem::exists(temporary) && stillHeld(temporary, false))
            return finished;  // its writer lives: a save under way
    for (const auto& [target, temporary] : noted->files) {
        if (!noted->moving) {
            removeLeftovers(target);
            continue;
        }
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(temporary, ec))) continue;  // moved before
        if (std::string error = moveFileReplacing(temporary, target); !error.empty()) {
            if (finished.error.empty()) finished.error = error;
            continue;
        }
        finished.completed.push_back(target);
    }
    ::unlink(note.c_str());
    return finished;
}

}  // namespace sonnarius::platform
