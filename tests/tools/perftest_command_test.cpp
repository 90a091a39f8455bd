#include <gtest/gtest.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <linux/magic.h>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "tests/tools/sntool_runner.h"

namespace {

using sonnarius::fixtures::sntool;
using sonnarius::fixtures::ToolRun;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A folder on the build tree's drive: direct reads are refused on memory file systems.
std::filesystem::path diskFolder(const std::string& name) {
    const char* build = std::getenv("SONNARIUS_TEST_BINARY_DIR");
    const std::filesystem::path base = build != nullptr ? build : std::filesystem::temp_directory_path().string();
    const auto folder = base / (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Each sntool start costs most of a second in the sanitizer build: the commands of a test run side by side.
std::future<ToolRun> start(const std::string& arguments, bool withErrors = false) {
    return std::async(std::launch::async, [=] { return sntool(arguments, withErrors); });
}

TEST(PerftestCommands, PlanPrintsWorkersPoolDataAndTheSkipReasons) {
    auto english = start(
        "perftest-plan --physical 4 --logical 8 --ram-total 16 --ram-free 12 --disk-free 10 --drive /data --lang en");
    auto german = start("perftest-plan --physical 2 --logical 4 --ram-free 3.3 --lang de");
    auto malformed = start("perftest-plan --logical eight", true);
    const ToolRun en = english.get(), de = german.get(), bad = malformed.get();
    ASSERT_EQ(en.exitCode, 0);
    EXPECT_EQ(en.out,
              "workers=4 6 8\nframes=256\ndoubled_frames=512\npool_slots=4096\ntest_data_gb=8.47\nstage_seconds=20\n"
              "engine_tests=on\nengine_skip_reason=\nstreaming_tests=off\n"
              "streaming_skip_reason=not enough free space on /data (10 GB free, 11 GB needed)\n");
    EXPECT_TRUE(has(de.out, "engine_skip_reason=zu wenig freier Arbeitsspeicher (3,3 GB frei, 5,2 GB nötig)\n"))
        << de.out;
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(has(bad.out, "--logical needs a whole number from 0 to 4096, not 'eight'")) << bad.out;
    EXPECT_TRUE(has(bad.out, "usage: sntool perftest-plan"));
}

TEST(PerftestCommands, ScalingFitsTheSerialFractionAndKnee) {
    auto fit = start("perftest-scaling 4:1200 6:1500 8:1600 --planned 8");
    auto malformed = start("perftest-scaling 4:1200 6=1500", true);
    const ToolRun run = fit.get(), bad = malformed.get();
    ASSERT_EQ(run.exitCode, 0);
    for (const char* line : {"valid=1\n", "serial_fraction=0.1887\n", "single_worker_value=473.2\n", "knee_workers=7\n",
                             "predicted_8=1631.1\n"})
        EXPECT_TRUE(has(run.out, line)) << line << run.out;
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(has(bad.out, "'6=1500' is not WORKERS:VALUE")) << bad.out;
}

TEST(PerftestCommands, ASimulatedRunPrintsTestsOneToTenTheSameEveryTimeAndDiskTestsReadAFile) {
    // The program's whole output, twice: the simulation is seeded. The two runs and the disk test
    // (about one second each at the shortest pace) run side by side.
    const std::string simulate = "perftest-run --sim-seconds 1 --quiet";
    const auto folder = diskFolder("perftest-disk");
    const std::string file = (folder / "data.bin").string();
    auto first = start(simulate);
    auto second = start(simulate);
    auto disk = start("perftest-disk '" + file + "' --write 0.02 --small-seconds 1 --large-seconds 1");
    const ToolRun a = first.get(), b = second.get(), d = disk.get();
    std::filesystem::remove_all(folder);

    ASSERT_EQ(a.exitCode, 0) << a.out;
    EXPECT_EQ(a.out, b.out);
    for (int test = 1; test <= 10; ++test) EXPECT_TRUE(has(a.out, "Test " + std::to_string(test) + " ")) << test;
    EXPECT_TRUE(has(a.out, "engine=simulation"));
    EXPECT_TRUE(has(a.out, "Test 1    Writing the test data                1,333.3 MB/s            measured\n"))
        << a.out;
    EXPECT_TRUE(has(a.out, "recommended: workers=")) << a.out;

    ASSERT_EQ(d.exitCode, 0) << d.out;
    EXPECT_TRUE(has(d.out, "read_small: block_kib=16 threads=8\nsecond reads mib_per_second")) << d.out;
    EXPECT_TRUE(has(d.out, "\n0 ")) << d.out;
    EXPECT_TRUE(has(d.out, "read_large: block_kib=256 threads=4\n")) << d.out;
    EXPECT_TRUE(has(d.out, "complete=1\n"));
    EXPECT_FALSE(std::filesystem::exists(file));  // written for the test, deleted after it
}

TEST(PerftestCommands, DiskTestsRefuseWhatTheyCannotMeasureNamingTheFile) {
    const auto folder = diskFolder("perftest-small");
    const std::string small = (folder / "small.bin").string();
    sonnarius::fixtures::writeWholeFile(small, std::string(15 * 16384, 'x'));
    auto smallRun = start("perftest-disk '" + small + "'", true);
    auto usage = start("perftest-run --real-disk", true);
    const std::string inMemory = "/dev/shm/perftest-" + std::to_string(::getpid());
    struct statfs info {};
    const bool tmpfs = ::statfs("/dev/shm", &info) == 0 && static_cast<unsigned long>(info.f_type) == TMPFS_MAGIC;
    auto memoryRun = start(tmpfs ? "perftest-disk " + inMemory + " --write 0.01" : "commands", true);
    const ToolRun tooSmall = smallRun.get(), refused = memoryRun.get();
    std::filesystem::remove_all(folder);
    EXPECT_EQ(tooSmall.exitCode, 1);
    EXPECT_EQ(tooSmall.out, small + ": test file too small\n");

    if (tmpfs) {
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.out, inMemory + ": the test file lies on a memory file system (tmpfs), not on a drive\n");
        EXPECT_FALSE(std::filesystem::exists(inMemory));
    }
    const ToolRun noFolder = usage.get();
    EXPECT_EQ(noFolder.exitCode, 2);
    EXPECT_TRUE(has(noFolder.out, "--real-disk needs --work-folder DIR")) << noFolder.out;
}

}  // namespace
