#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_lock.h"
#include "launcher/procedure/server_period.h"

// The launcher's private work folders, "SonnariusPerfTest.work-XXXXXX" on the drive under test.
// Each carries a mark that names the process that made it (its id, its start time and the boot)
// and a lock its launcher holds for as long as it uses the folder, so that a later start can tell
// a folder whose launcher was killed outright (and so never removed it: a quick test leaves tens of
// MB, a full one up to about 11 GB) from one a running launcher uses, and remove only the first.
// A held lock keeps a folder: a launcher in another process namespace (a sandbox or a container
// sharing the home folder) has process ids and start times that mean nothing here, but its lock
// holds here as well. Main thread or test thread; file system only.
namespace sonnarius::procedure {

inline constexpr const char* kWorkFolderPrefix = "SonnariusPerfTest.work-";
// The self-check's scratch folder (--check-embedded), beside its report: it holds a test copy of
// the player, and is marked, locked and swept as a work folder is.
inline constexpr const char* kCheckFolderPrefix = "SonnariusPerfTest.check-";
inline constexpr const char* kWorkFolderMark = "SonnariusPerfTest.owner";
inline constexpr const char* kWorkFolderLock = "SonnariusPerfTest.lock";

// What a marked folder of the launcher's is for.
enum class WorkFolderKind { test, selfCheck };

// A fresh private (0700) work folder in `root` ("<prefix>XXXXXX" of its kind), marked as this
// process's, its lock taken into `lock` before the mark is written (so no start ever finds the
// mark of a live folder without its lock). The folder is in use while `lock` holds; remove the
// folder before letting go of it. It is an output of the run (platform::noteOutput): a file in it
// the run reads back is no input. Empty with `error` set when it cannot be made (nothing is then
// left behind).
std::filesystem::path makeWorkFolder(const std::filesystem::path& root, platform::FileLock& lock, std::string& error,
                                     WorkFolderKind kind = WorkFolderKind::test);

// The mark's text for a process: "pid=", "start=" (its start time in clock ticks after boot) and
// "boot=" (the boot's id) lines; empty when the process is not there.
std::string ownerMark(int pid);

// Whether the marked work folder `folder` was left by a launcher that is gone: nobody holds its
// lock (a folder of an older launcher has none) and the process its mark names is gone too.
bool workFolderIsStale(const std::filesystem::path& folder, const std::string& mark);

// Removes a work folder with everything in it; a link inside is removed, never followed. Folders in
// it that were made read-only (a user's chmod, a test of a write that fails) are made writable
// again first: they are the launcher's own. The error when something stayed, else none.
std::error_code removeWorkFolder(const std::filesystem::path& folder);

struct StaleFolder {
    std::filesystem::path path;
    WorkFolderKind kind = WorkFolderKind::test;
    std::uint64_t bytes = 0;  // what it held
    std::string error;        // empty when it was removed
    // The JACK server's period its test found, read before the folder went: the caller puts it back
    // (restoreServerPeriod), since the test could not.
    std::optional<ServerPeriodRecord> serverPeriod;
};

// Removes the work folders and self-check folders directly in `root` that a launcher left behind:
// only real folders (a link is never followed) named with a prefix of theirs, owned by this user,
// holding a mark (a regular file of this user), that workFolderIsStale finds stale. Every other
// entry stays. Returns what it found and whether it went.
std::vector<StaleFolder> removeStaleWorkFolders(const std::filesystem::path& root);

// What a removed (or refused) stale folder is said as: "removed <path> (63 MB), the work folder of
// an earlier test whose launcher ended without removing it" ("..., the scratch folder of an
// earlier self-check whose launcher ended without removing it"), or "cannot remove ...: <error>".
std::string staleFolderText(const StaleFolder& stale);

}  // namespace sonnarius::procedure
