#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "launcher/procedure/host_launch.h"
#include "launcher/procedure/host_process.h"
#include "tests/support/common/temp_folder.h"

// The host's standard output and error reach the launcher through a pipe: what the host says as it
// ends does not depend on the drive under test taking it.
namespace sonnarius::procedure {
namespace {

using fixtures::TempFolder;

constexpr auto kDeadline = std::chrono::minutes(5);

// A host on a full drive: its output's copy goes to /dev/full, which takes nothing, as a full
// drive takes nothing. Its words are there all the same, and are its last words.
TEST(HostProcessOutput, AHostsWordsReachTheLauncherFromAFullDrive) {
    TempFolder tmp;
    const std::string said =
        "not written: start log /d/SonnariusStart_v140.log: system error 28 (No space left on device)";
    HostProcess host;
    ASSERT_EQ(host.start({"/bin/sh", "-c", "echo 'loading the organ'; echo '" + said + "' >&2; exit 1"}, {},
                         tmp.path(), "/dev/full"),
              "");
    ASSERT_TRUE(host.waitFor(std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline)));
    EXPECT_EQ(host.exitCode(), 1);
    EXPECT_EQ(host.outputTail(1024), "loading the organ\n" + said + "\n");
    EXPECT_EQ(hostLastWords(tmp.path(), host.outputTail(1024)), said);
    std::uint64_t scanned = 0;
    EXPECT_EQ(host.outputSince(scanned), "loading the organ\n" + said + "\n");
    EXPECT_EQ(host.outputSince(scanned), "") << "nothing twice";
    host.reset();
    EXPECT_EQ(hostLastWords(tmp.path(), host.outputTail(1024)), said) << "kept once the host is forgotten";
}

// A host that writes far more than is kept is never held up by it (the pipe is read while it runs),
// and the end of what it wrote is kept.
TEST(HostProcessOutput, MuchOutputNeverHoldsTheHostAndItsEndIsKept) {
    TempFolder tmp;
    HostProcess host;
    ASSERT_EQ(host.start({"/bin/sh", "-c", "head -c 3000000 /dev/zero | tr '\\0' x; echo; echo the last words"}, {},
                         tmp.path(), tmp / "host-output.txt"),
              "");
    ASSERT_TRUE(host.waitFor(std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline)));
    EXPECT_EQ(host.exitCode(), 0);
    EXPECT_EQ(lastOwnLine(host.outputTail(64 * 1024)), "the last words");
    std::uint64_t scanned = 0;
    const std::string kept = host.outputSince(scanned);
    EXPECT_EQ(kept.size(), HostProcess::kOutputKept);
    EXPECT_EQ(scanned, 3000000u + 1 + 15);
    host.reset();
    EXPECT_EQ(std::filesystem::file_size(tmp / "host-output.txt"), scanned) << "the copy on a drive that takes it";
}

}  // namespace
}  // namespace sonnarius::procedure
