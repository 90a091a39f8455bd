// A program killed inside JACK's client open or close leaves the lock file of the client's name in
// /dev/shm (the lock went with the process); a name made of a process id is never asked for again,
// so the file stayed for good. The first client a later program opens removes each such lock
// nobody holds, and says so; one a living program holds stays.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/file_lock.h"
#include "platform/jack_client.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/polling/child_process.h"
#include "tests/tools/sntool_runner.h"

namespace {

namespace fs = std::filesystem;
namespace fixtures = sonnarius::fixtures;

// A name lock of this user in the system's folder, of a name of this test's own.
fs::path nameLock(const char* last) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%08x%s", static_cast<unsigned>(::getpid()), last);
    return fs::path(sonnarius::platform::kJackNameLockFolder) /
           ("sonnarius-jack-client-" + std::to_string(::getuid()) + "-" + digits + ".lock");
}

TEST(SntoolJackNameLocks, TheFirstClientRemovesTheLocksKilledProgramsLeft) {
    const fs::path left = nameLock("5a5a5a5a"), held = nameLock("a5a5a5a5");
    const pid_t killed = ::fork();
    if (killed == 0) {
        sonnarius::platform::FileLock lock;
        if (!lock.acquire(left)) ::_exit(1);
        ::kill(::getpid(), SIGKILL);
    }
    fixtures::ChildProcess holder(killed);
    holder.wait();
    ASSERT_EQ(holder.endingSignal(), SIGKILL) << "exit code " << holder.exitCode();
    ASSERT_TRUE(fs::exists(left));
    sonnarius::platform::FileLock living;
    ASSERT_TRUE(living.acquire(held)) << living.error();

    fixtures::TempFolder tmp;
    const fixtures::ScopedEnv server("JACK_DEFAULT_SERVER", ("sonnarius-no-server-" + std::to_string(::getpid())).c_str());
    const auto run = fixtures::sntoolSplit(tmp, {"midi-inputs"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(held));
    // Others' leftovers of the machine may be said in the same line.
    EXPECT_NE(run.err.find(" JACK client name"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" that stopped programs left in /dev/shm ("), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(std::to_string(killed)), std::string::npos) << run.err;
    living.releaseAndRemove();
}

}  // namespace
