// One drive's load tests one at a time: the lock a test holds on its drive, the wait of a second
// test (for whom, cancelled, or ended at its limit) and the lock file that goes with the test.
#include "launcher/procedure/drive_lock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/procedure/clock.h"
#include "tests/support/common/temp_folder.h"

namespace sonnarius::procedure {
namespace {

namespace fs = std::filesystem;

TEST(DriveLock, ASecondTestWaitsForTheFirstSayingWhoHoldsTheDrive) {
    fixtures::TempFolder drive;
    VirtualClock clock;
    CancelFlag cancel{false};
    std::string error;
    DriveLock first;
    ASSERT_TRUE(first.await(drive.path(), clock, cancel, {}, 1.0, 60.0, {}, error)) << error;
    EXPECT_TRUE(first.held());
    EXPECT_TRUE(fs::exists(drive / kDriveLockFile));

    // The second waits, told whose test holds the drive, until the first lets go of it.
    DriveLock second;
    std::vector<std::pair<int, double>> waits;
    const DriveWait waiting = [&](int holder, double seconds) {
        waits.emplace_back(holder, seconds);
        if (waits.size() == 3) first.release();
    };
    ASSERT_TRUE(second.await(drive.path(), clock, cancel, waiting, 1.0, 60.0, {}, error)) << error;
    EXPECT_TRUE(second.held());
    ASSERT_EQ(waits.size(), 3u);
    EXPECT_EQ(waits[0], (std::pair<int, double>{::getpid(), 0.0}));
    EXPECT_EQ(waits[2].second, 2.0);
    // The lock file goes with the test that held the drive last.
    second.release();
    EXPECT_FALSE(fs::exists(drive / kDriveLockFile));
}

TEST(DriveLock, TheWaitEndsOnCancelOrAtItsLimit) {
    fixtures::TempFolder drive;
    VirtualClock clock;
    CancelFlag cancel{false};
    std::string error;
    DriveLock first;
    ASSERT_TRUE(first.await(drive.path(), clock, cancel, {}, 1.0, 60.0, {}, error));

    DriveLock second;
    int calls = 0;
    EXPECT_FALSE(second.await(drive.path(), clock, cancel, [&](int, double) { cancel.store(++calls == 2); }, 1.0,
                              60.0, {}, error));
    EXPECT_EQ(error, "cancelled");
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(second.held());

    // A test that holds the drive beyond the limit is taken as stuck: the waiting test does not run
    // (two at once would measure each other) and says why.
    cancel.store(false);
    EXPECT_FALSE(second.await(drive.path(), clock, cancel, {}, 30.0, 7200.0, {}, error));
    EXPECT_EQ(error, "another load test on the drive of " + drive.path().string() + " (process " +
                         std::to_string(::getpid()) +
                         ") still ran after 120 min of waiting: this test did not run, since two tests at once on "
                         "one drive measure each other's reads and writes");
    EXPECT_TRUE(fs::exists(drive / kDriveLockFile)) << "the holder's lock stays";
    first.release();
}

// A lock that cannot be had at all (a folder, or a link someone planted, in the file's place)
// keeps no test from running: the test runs, and says on the run's notice that the drive is not
// guarded (a planted link once ran the test unguarded without a word).
TEST(DriveLock, ALockThatCannotBeTakenIsSaidNotWaitedFor) {
    struct Case {
        const char* name;
        void (*plant)(const fs::path& lock, const fs::path& elsewhere);
        const char* why;
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); },
         "system error 21 (Is a directory)"},
        {"a link to a file", [](const fs::path& lock, const fs::path& elsewhere) {
             fixtures::writeWholeFile(elsewhere, "someone's");
             fs::create_symlink(elsewhere, lock);
         },
         "system error 40 (Too many levels of symbolic links)"},
        {"a link to nothing", [](const fs::path& lock, const fs::path& elsewhere) { fs::create_symlink(elsewhere, lock); },
         "system error 40 (Too many levels of symbolic links)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempFolder drive;
        const fs::path file = drive / kDriveLockFile, elsewhere = drive / "elsewhere";
        c.plant(file, elsewhere);
        VirtualClock clock;
        CancelFlag cancel{false};
        std::string error;
        std::vector<std::string> said;
        DriveLock lock;
        int calls = 0;
        EXPECT_TRUE(lock.await(drive.path(), clock, cancel, [&](int, double) { ++calls; }, 1.0, 60.0,
                               [&](const std::string& line) { said.push_back(line); }, error));
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(calls, 0);
        const std::string why = "cannot open the lock " + file.string() + ": " + c.why;
        EXPECT_EQ(lock.note(), why);
        EXPECT_EQ(said, std::vector<std::string>{"a second test on this drive is not kept off: " + why});
        lock.release();
        EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << "what is not the lock's stays";
    }
}

}  // namespace
}  // namespace sonnarius::procedure
