// The machine-wide locks of JACK client names that programs killed inside a client's open or close
// left: the lock went with the process, the file stayed for good (a name made of a process id is
// never asked for again). The next process's first open removes each one nobody holds, and says so.
#include "platform/file_lock.h"
#include "platform/jack_client.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/platform/scoped_run_files.h"
#include "tests/support/polling/child_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace platform = sonnarius::platform;
namespace fixtures = sonnarius::fixtures;

// A lock file named as this user's lock of a client name whose hash is `digits`.
fs::path nameLock(const fs::path& folder, const std::string& digits, unsigned uid = ::getuid()) {
    return folder / ("sonnarius-jack-client-" + std::to_string(uid) + "-" + digits + ".lock");
}

// A program killed outright while it held the lock of `file`; its process id.
int killedHolder(const fs::path& file) {
    const pid_t child = ::fork();
    if (child == 0) {
        platform::FileLock lock;
        if (!lock.acquire(file)) ::_exit(1);
        ::kill(::getpid(), SIGKILL);
    }
    fixtures::ChildProcess holder(child);
    holder.wait();
    EXPECT_EQ(holder.endingSignal(), SIGKILL) << "exit code " << holder.exitCode();
    return child;
}

TEST(JackNameLocks, TheLocksKilledProgramsLeftGoAndNoOtherFile) {
    fixtures::TempFolder shm, elsewhere;
    fixtures::ScopedRunFiles run;
    const fs::path first = nameLock(shm.path(), "0123456789abcdef"), second = nameLock(shm.path(), "00000000000000ff");
    const int firstHolder = killedHolder(first), secondHolder = killedHolder(second);
    // A name a living program holds (its open under way), another user's, names of another form,
    // and a link in a lock's place: all stay.
    platform::FileLock living;
    ASSERT_TRUE(living.acquire(nameLock(shm.path(), "fedcba9876543210"))) << living.error();
    const std::vector<fs::path> kept = {nameLock(shm.path(), "fedcba9876543210"),
                                        nameLock(shm.path(), "0123456789abcdef", ::getuid() + 1),
                                        nameLock(shm.path(), "0123456789ABCDEF"), nameLock(shm.path(), "0123"),
                                        shm / "sonnarius-jack-server-0-x.lock", nameLock(shm.path(), "1111111111111111")};
    for (std::size_t i = 1; i + 1 < kept.size(); ++i) fixtures::writeWholeFile(kept[i], "pid=1\n");
    fixtures::writeWholeFile(elsewhere / "file", "pid=1\n");
    fs::create_symlink(elsewhere / "file", kept.back());

    EXPECT_EQ(platform::removeLeftJackNameLocks(shm.path()), 2);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << file;
    EXPECT_TRUE(living.held());
    EXPECT_EQ(fixtures::readWholeFile(elsewhere / "file"), "pid=1\n");
    const std::vector<std::string> said = run.lines();
    ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
    const std::string start =
        "removed the locks of 2 JACK client names that stopped programs left in " + shm.path().string() + " (processes ";
    EXPECT_EQ(said[0].rfind(start, 0), 0u) << said[0];
    for (const int holder : {firstHolder, secondHolder})
        EXPECT_NE(said[0].find(std::to_string(holder)), std::string::npos) << said[0];

    // One more, alone; nothing said when nothing was left.
    const int third = killedHolder(first);
    EXPECT_EQ(platform::removeLeftJackNameLocks(shm.path()), 1);
    EXPECT_EQ(platform::removeLeftJackNameLocks(shm.path()), 0);
    EXPECT_EQ(run.lines().size(), 2u);
    EXPECT_EQ(run.lines().back(), "removed the lock of a JACK client name that stopped programs left in " +
                                      shm.path().string() + " (process " + std::to_string(third) + ")");
}

}  // namespace
