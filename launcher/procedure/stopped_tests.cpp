#include "launcher/procedure/stopped_tests.h"

#include "common/shown_name.h"
#include "launcher/procedure/drive_lock.h"
#include "launcher/procedure/server_period.h"
#include "launcher/procedure/work_folder.h"
#include "platform/atomic_file.h"

namespace sonnarius::procedure {

std::vector<std::string> cleanUpStoppedTests(const std::filesystem::path& root) {
    std::vector<std::string> lines;
    const auto said = [&lines](std::vector<std::string> more) {
        for (std::string& line : more) lines.push_back(std::move(line));
    };
    // A period an earlier start could not put back (another test held the server then) first: while
    // it stays, it is the server's own, from before every test stopped since.
    if (const auto kept = readServerPeriodRecord(root)) said(putBackServerPeriod(*kept, root, true));
    const bool stillKept = readServerPeriodRecord(root).has_value();
    for (const StaleFolder& stale : removeStaleWorkFolders(root)) {
        lines.push_back(staleFolderText(stale));
        if (stale.serverPeriod && !stillKept) said(putBackServerPeriod(*stale.serverPeriod, root, false));
    }
    // After the work folders: a test that still runs holds its drive's lock, and the lock stays.
    const std::filesystem::path lock = root / kDriveLockFile;
    const platform::LeftLock left = platform::removeLeftLock(lock);
    if (left.removed)
        lines.push_back("removed " + shownName(lock) + ", the drive lock of an earlier test that ended without removing it" +
                        (left.holder > 0 ? " (process " + std::to_string(left.holder) + ")" : std::string()));
    else if (!left.error.empty())
        lines.push_back(left.error + ", the drive lock of an earlier test that ended without removing it");
    return lines;
}

}  // namespace sonnarius::procedure
