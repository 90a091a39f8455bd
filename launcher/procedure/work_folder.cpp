#include "launcher/procedure/work_folder.h"
#include "common/shown_name.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/regular_file.h"
#include "platform/run_files.h"
#include "platform/system_error.h"

namespace sonnarius::procedure {

namespace fs = std::filesystem;

namespace {

std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks after boot.
std::string startTicks(int pid) {
    const std::string stat = firstLine("/proc/" + std::to_string(pid) + "/stat");
    // The command name in parentheses may hold blanks: count the fields after its closing one.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i)
        if (i == 22) return field;
    return {};
}

// The mark's text when `folder/mark` is a regular file of this user (never through a link) of less
// than 4 KiB; empty otherwise. Read to clean up: no input of the run (readLeftFile).
std::string readMark(const fs::path& folder) {
    std::string text;
    if (platform::readLeftFile(folder / kWorkFolderMark, 4095, text) != platform::RegularFileRead::ok) return {};
    return text;
}

std::string value(const std::string& mark, const std::string& key) {
    std::istringstream in(mark);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

// The process the mark names still runs (same boot, same id, same start).
bool ownerRuns(const std::string& mark) {
    const std::string pid = value(mark, "pid");
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid.size() > 9) return false;
    return ownerMark(std::stoi(pid)) == mark;
}

// Whether some process holds the folder's lock, in this process namespace or another. A lock file
// that is no regular file of its own (a link, a folder) cannot be tested: it counts as held, so
// the folder is kept. A folder without one (made by a launcher that kept no lock) is not held.
bool lockHeld(const fs::path& folder) {
    const int fd = ::open((folder / kWorkFolderLock).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno != ENOENT;
    bool held = true;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        int taken = 0;
        do taken = ::flock(fd, LOCK_SH | LOCK_NB);
        while (taken != 0 && errno == EINTR);
        held = taken != 0;
    }
    ::close(fd);  // lets go of the shared lock the test took
    return held;
}

const char* prefixOf(WorkFolderKind kind) {
    return kind == WorkFolderKind::selfCheck ? kCheckFolderPrefix : kWorkFolderPrefix;
}

std::uint64_t bytesIn(const fs::path& folder) {
    std::uint64_t bytes = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError) && !it->is_symlink(sizeError)) {
            const auto size = it->file_size(sizeError);
            if (!sizeError) bytes += size;
        }
    }
    return bytes;
}

}  // namespace

std::string ownerMark(int pid) {
    const std::string start = startTicks(pid);
    if (start.empty()) return {};
    return "pid=" + std::to_string(pid) + "\nstart=" + start + "\nboot=" + firstLine("/proc/sys/kernel/random/boot_id") +
           "\n";
}

bool workFolderIsStale(const fs::path& folder, const std::string& mark) {
    // A held lock keeps the folder whatever its mark says: the ids of a launcher in another process
    // namespace name no process here, or another one.
    return !lockHeld(folder) && !ownerRuns(mark);
}

fs::path makeWorkFolder(const fs::path& root, platform::FileLock& lock, std::string& error, WorkFolderKind kind) {
    std::string pattern = (root / (std::string(prefixOf(kind)) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = "cannot create a work folder in " + shownName(root) + ": " + platform::systemErrorWords(errno);
        return {};
    }
    const fs::path folder = pattern;
    // The lock before the mark: a folder whose mark a sweep can read is locked while it is used.
    if (!lock.acquire(folder / kWorkFolderLock)) {
        error = "cannot lock the work folder " + shownName(folder) + ": " + lock.error();
        std::error_code ec;
        fs::remove_all(folder, ec);
        return {};
    }
    const std::string mark = ownerMark(static_cast<int>(::getpid()));
    const int fd = ::open((folder / kWorkFolderMark).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The errno of the call that failed, taken at once; a short write without one is a full disk.
    int failure = fd < 0 ? errno : 0;
    if (failure == 0) {
        const ssize_t n = ::write(fd, mark.data(), mark.size());
        if (n != static_cast<ssize_t>(mark.size())) failure = n < 0 ? errno : ENOSPC;
    }
    if (fd >= 0 && ::close(fd) != 0 && failure == 0) failure = errno;
    if (failure != 0) {
        error = "cannot mark the work folder " + shownName(folder) + ": " + platform::systemErrorWords(failure);
        std::error_code ec;
        fs::remove_all(folder, ec);
        lock.release();
        return {};
    }
    // The run's own: what its players leave there and the run reads back (a start log, a message
    // box, a stage's result) before the folder goes is no input of the run.
    platform::noteOutput(folder);
    return folder;
}

namespace {

// Lets a file or folder of this user be removed again: a folder gets its owner's rights back, and
// the immutable and append-only marks (chattr +i, +a; only a privileged user can set them, and may
// clear them) go. A link is never followed; what is not this user's is left as it is.
void makeRemovable(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return;
    if (S_ISDIR(st.st_mode)) ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
        flags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
}

}  // namespace

std::error_code removeWorkFolder(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!ec) return ec;
    // A folder without write permission, or one marked unchangeable, keeps what is in it: every
    // folder and file of the launcher's is made removable again first (a link is never followed).
    makeRemovable(folder);
    std::error_code walk;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, walk), end;
         !walk && it != end; it.increment(walk)) {
        std::error_code each;
        if (!it->is_symlink(each)) makeRemovable(it->path());
    }
    ec.clear();
    fs::remove_all(folder, ec);
    return ec;
}

std::vector<StaleFolder> removeStaleWorkFolders(const fs::path& root) {
    std::vector<StaleFolder> found;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        std::optional<WorkFolderKind> kind;
        for (const WorkFolderKind k : {WorkFolderKind::test, WorkFolderKind::selfCheck})
            if (name.starts_with(prefixOf(k))) kind = k;
        if (!kind) continue;
        struct stat st {};
        // lstat: a link named like a work folder is never followed.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const std::string mark = readMark(path);
        if (mark.empty() || !workFolderIsStale(path, mark)) continue;
        StaleFolder stale;
        stale.path = path;
        stale.kind = *kind;
        stale.bytes = bytesIn(path);
        // A file the run reads or the programs keep for the user that was put there (a settings
        // file named into it) keeps the folder: a cleanup never takes it. What keeps it is what
        // the run read before; the records read here to clean up keep nothing (readLeftFile).
        const std::optional<platform::RunInput> input = platform::inputWithin(path);
        stale.serverPeriod = readServerPeriodRecord(path);
        if (input)
            stale.error = "it holds " + platform::inputWords(*input) + ", " + platform::inputRole(*input);
        // Removes links inside, never what they point to.
        else if (const std::error_code removeError = removeWorkFolder(path))
            stale.error = removeError.message();
        found.push_back(std::move(stale));
    }
    return found;
}

std::string staleFolderText(const StaleFolder& stale) {
    const std::string size = std::to_string((stale.bytes + 524288) / 1048576) + " MB";
    const std::string whose = stale.kind == WorkFolderKind::selfCheck ? "the scratch folder of an earlier self-check"
                                                                      : "the work folder of an earlier test";
    if (stale.error.empty())
        return "removed " + shownName(stale.path) + " (" + size + "), " + whose +
               " whose launcher ended without removing it";
    return "cannot remove " + shownName(stale.path) + " (" + size + "), " + whose + ": " + stale.error;
}

}  // namespace sonnarius::procedure
