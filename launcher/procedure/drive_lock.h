#pragma once
#include <filesystem>
#include <functional>
#include <string>

#include "launcher/procedure/clock.h"
#include "launcher/procedure/run_executor.h"
#include "platform/file_lock.h"

// One drive's load tests one at a time. Two tests that write and read the same drive at once
// measure each other: each one's disk figures (and its streaming) are shared ones, and nothing
// said so. A test takes the drive's lock (an flock on "SonnariusPerfTest.drive.lock" in the folder
// its work folder is made in) before it writes its test data and holds it until its files are
// gone; a second test waits for it, saying for whom, and may be cancelled meanwhile. The wait has
// an end: a test that holds the drive longer than the limit is taken as stuck, and the waiting
// test does not run. Test thread.
namespace sonnarius::procedure {

inline constexpr const char* kDriveLockFile = "SonnariusPerfTest.drive.lock";

// How long a test waits for a drive another test holds, and how often it looks: a whole test
// takes well under two hours; one that holds its drive longer is stuck.
inline constexpr double kDriveWaitPollSeconds = 1.0;
inline constexpr double kDriveWaitLimitSeconds = 7200.0;

class DriveLock {
public:
    // Takes the lock of the drive that holds `folder`'s work folders (the lock file in `folder`),
    // waiting while another test holds it: `waiting` is called at once and then every
    // `pollSeconds`. True once taken, and when the lock cannot be taken at all (a folder or a link
    // in the lock file's place, a folder that takes no new file): the test runs, the drive is not
    // guarded, and `notice` (the run's, RunConfig::notice) says so and why: "a second test on this
    // drive is not kept off: cannot open the lock …" (`note()` keeps it). False with `error` when
    // the cancel flag ended the wait ("cancelled") or the other test held the drive longer than
    // `maxWaitSeconds`.
    bool await(const std::filesystem::path& folder, Clock& clock, const CancelFlag& cancel, const DriveWait& waiting,
               double pollSeconds, double maxWaitSeconds, const std::function<void(const std::string&)>& notice,
               std::string& error);
    bool held() const { return lock_.held(); }
    // Why the drive could not be locked; empty when it was, or nothing was tried.
    const std::string& note() const { return note_; }
    // Lets go of the drive, the lock file removed with it.
    void release() { lock_.releaseAndRemove(); }

private:
    platform::FileLock lock_;
    std::string note_;
};

}  // namespace sonnarius::procedure
