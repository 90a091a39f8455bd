#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The launcher's private work folders, "SonnariusPerfTest.work-XXXXXX" on the drive under test.
// Each carries a mark that names the process that made it (its id, its start time and the boot),
// so that a later start can tell a folder whose launcher was killed outright (and so never removed
// it: a quick test leaves tens of MB, a full one up to about 11 GB) from one a running launcher
// uses, and remove only the first. Main thread or test thread; file system only.
namespace sonnarius::procedure {

inline constexpr const char* kWorkFolderPrefix = "SonnariusPerfTest.work-";
inline constexpr const char* kWorkFolderMark = "SonnariusPerfTest.owner";

// A fresh private (0700) work folder in `root`, marked as this process's. Empty with `error` set
// when it cannot be made (nothing is then left behind).
std::filesystem::path makeWorkFolder(const std::filesystem::path& root, std::string& error);

// The mark's text for a process: "pid=", "start=" (its start time in clock ticks after boot) and
// "boot=" (the boot's id) lines; empty when the process is not there.
std::string ownerMark(int pid);

struct StaleFolder {
    std::filesystem::path path;
    std::uint64_t bytes = 0;  // what it held
    std::string error;        // empty when it was removed
};

// Removes the work folders directly in `root` that a launcher left behind: only real folders (a
// link is never followed) named with the prefix, owned by this user, holding a mark (a regular
// file of this user) whose process is gone (another boot, no such process, or another process
// under the same id). Every other entry stays. Returns what it found and whether it went.
std::vector<StaleFolder> removeStaleWorkFolders(const std::filesystem::path& root);

// What a removed (or refused) stale folder is said as: "removed <path> (63 MB), the work folder of
// an earlier test whose launcher ended without removing it", or "cannot remove ...: <error>".
std::string staleFolderText(const StaleFolder& stale);

}  // namespace sonnarius::procedure
