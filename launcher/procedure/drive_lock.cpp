#include "launcher/procedure/drive_lock.h"
#include "common/shown_name.h"

#include <cmath>

namespace sonnarius::procedure {

bool DriveLock::await(const std::filesystem::path& folder, Clock& clock, const CancelFlag& cancel,
                      const DriveWait& waiting, double pollSeconds, double maxWaitSeconds,
                      const std::function<void(const std::string&)>& notice, std::string& error) {
    note_.clear();
    const std::filesystem::path file = folder / kDriveLockFile;
    const double start = clock.nowSeconds();
    for (;;) {
        if (lock_.acquire(file)) return true;
        if (!lock_.error().empty()) {
            // No lock to be had (a folder or a link in the file's place, a folder that takes no
            // new file): the test still runs, and says that the drive is not guarded.
            note_ = lock_.error();
            if (notice) notice("a second test on this drive is not kept off: " + note_);
            return true;
        }
        const double waited = clock.nowSeconds() - start;
        if (waiting) waiting(lock_.holder(), waited);
        if (cancel.load()) {
            error = "cancelled";
            return false;
        }
        if (waited >= maxWaitSeconds) {
            const std::string who =
                lock_.holder() > 0 ? "process " + std::to_string(lock_.holder()) : std::string("another process");
            error = "another load test on the drive of " + shownName(folder) + " (" + who + ") still ran after " +
                    std::to_string(static_cast<long long>(std::lround(waited / 60.0))) +
                    " min of waiting: this test did not run, since two tests at once on one drive measure each "
                    "other's reads and writes";
            return false;
        }
        clock.sleepFor(pollSeconds);
    }
}

}  // namespace sonnarius::procedure
