#pragma once
#include <filesystem>
#include <string>
#include <vector>

// What load tests stopped outright (SIGKILL, a crash, a power cut) left on a drive, cleaned up at
// the next start of the launcher or of `sntool perftest-run`, before anything is probed: their work
// folders and the scratch folders of self-checks (work_folder.h; a self-check sweeps the folder of
// its report), the JACK server's period a test had changed (server_period.h), which the
// record in its folder puts back, and the drive's lock file (drive_lock.h), whose lock went with
// its holder. What is read here to do so (a folder's mark and period record, a lock's holder) is
// read as what a stopped run left (platform::readLeftFile): no input of the run, so it never keeps
// what it was read to clean up. Main thread; file system and the JACK server.
namespace sonnarius::procedure {

// Cleans up after the tests stopped on the drive whose work folders lie in `root`; each line as
// it is to be said: "removed <folder> (63 MB), the work folder of an earlier test whose launcher
// ended without removing it", "set the JACK server 'default' back to its period of 1024 frames:
// ...", "removed <root>/SonnariusPerfTest.drive.lock, the drive lock of an earlier test that ended
// without removing it (process 4242)", or why something stayed.
std::vector<std::string> cleanUpStoppedTests(const std::filesystem::path& root);

}  // namespace sonnarius::procedure
