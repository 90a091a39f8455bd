#include <gtest/gtest.h>
#include <signal.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <linux/magic.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/common/build_tree.h"
#include "tests/support/common/program_run.h"
#include "tests/tools/sntool_runner.h"
#include "tests/support/polling/child_process.h"
#include "tests/support/polling/poll.h"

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
std::future<ToolRun> start(const std::vector<std::string>& arguments, bool withErrors = false) {
    return std::async(std::launch::async, [=] { return sntool(arguments, withErrors); });
}

TEST(PerftestCommands, PlanPrintsWorkersPoolDataAndTheSkipReasons) {
    auto english = start({"perftest-plan", "--physical", "4", "--logical", "8", "--ram-total", "16", "--ram-free", "12",
                          "--disk-free", "10", "--drive", "/data", "--lang", "en"});
    // The drive a full test once filled: no test fits, and nothing is planned to be written.
    auto full = start({"perftest-plan", "--physical", "4", "--logical", "8", "--ram-total", "16", "--ram-free", "12",
                       "--disk-free", "2.8", "--drive", "/data", "--lang", "en"});
    auto german = start({"perftest-plan", "--physical", "2", "--logical", "4", "--ram-free", "3.3", "--lang", "de"});
    auto malformed = start({"perftest-plan", "--logical", "eight"}, true);
    // More cores than logical processors is no machine: its pool would be 16,384 slots.
    auto impossible = start({"perftest-plan", "--physical", "1000", "--logical", "8"}, true);
    const ToolRun en = english.get(), de = german.get(), bad = malformed.get(), cores = impossible.get();
    const ToolRun small = full.get();
    ASSERT_EQ(en.exitCode, 0);
    // The memory would hold 8.47 GiB of data; the drive holds 7.5 beside the player and the reserve.
    EXPECT_EQ(en.out,
              "workers=4 6 8\nframes=256\ndoubled_frames=512\npool_slots=4096\ntest_data_gb=7.50\nstage_seconds=20\n"
              "engine_tests=on\nengine_skip_reason=\nstreaming_tests=on\nstreaming_skip_reason=\n");
    ASSERT_EQ(small.exitCode, 0);
    EXPECT_TRUE(has(small.out, "engine_tests=off\nengine_skip_reason=not enough free space on /data (2.8 GiB free, "
                               "4.5 GiB needed)\nstreaming_tests=off\n"))
        << small.out;
    EXPECT_TRUE(has(de.out, "engine_skip_reason=zu wenig freier Arbeitsspeicher (3,3 GB frei, 5,2 GB nötig)\n"))
        << de.out;
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(has(bad.out, "--logical needs a whole number from 0 to 4096, not 'eight'")) << bad.out;
    EXPECT_TRUE(has(bad.out, "usage: sntool perftest-plan"));
    EXPECT_EQ(cores.exitCode, 2);
    EXPECT_TRUE(has(cores.out, "--physical 1000 is more than the 8 logical processors (--logical)")) << cores.out;
    EXPECT_FALSE(has(cores.out, "pool_slots=")) << cores.out;
}

// Every number option takes what its usage says and nothing else: a value outside its range, or
// not written as a number, ends the command with 2 and the usage, naming the option and the value.
TEST(PerftestCommands, NumberOptionsTakeWhatTheirUsageSays) {
    struct Case {
        std::vector<std::string> arguments;
        const char* said;
    };
    const Case cases[] = {
        {{"perftest-run", "--sim-seconds", "0", "--quiet"}, "--sim-seconds needs a number from 1 to 1e+07, not '0'"},
        {{"perftest-run", "--sim-seconds", "-5", "--quiet"}, "--sim-seconds needs a number from 1 to 1e+07, not '-5'"},
        {{"perftest-run", "--real-disk-gb", "100", "--quiet"},
         "--real-disk-gb needs a number from 0.25 to 64, not '100'"},
        {{"perftest-plan", "--disk-free", "-1"}, "--disk-free needs a number from 0 to 1e+09, not '-1'"},
        {{"perftest-plan", "--ram-free", "+3"}, "--ram-free needs a number from 0 to 1e+06, not '+3'"},
        {{"perftest-plan", "--logical", "4097"}, "--logical needs a whole number from 0 to 4096, not '4097'"},
        {{"perftest-plan", "--physical", " 4"}, "--physical needs a whole number from 0 to 4096, not ' 4'"},
        {{"perftest-scaling", "4:1200", "--planned", "0"}, "--planned needs a whole number from 1 to 4096, not '0'"},
        {{"perftest-disk", "/nonexistent", "--small-seconds", "0"},
         "--small-seconds needs seconds from 1 to 3600, not '0'"},
        {{"perftest-disk", "/nonexistent", "--write", "0"},
         "--write needs a size in GiB above 0 and at most 1024, not '0'"},
    };
    std::vector<std::future<ToolRun>> runs;
    for (const Case& c : cases) runs.push_back(start(c.arguments, true));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const ToolRun run = runs[i].get();
        const std::string shown = ::testing::PrintToString(cases[i].arguments);
        EXPECT_EQ(run.exitCode, 2) << shown << "\n" << run.out;
        EXPECT_TRUE(has(run.out, cases[i].said)) << shown << "\n" << run.out;
        EXPECT_TRUE(has(run.out, "usage: sntool ")) << shown;
    }
}

TEST(PerftestCommands, ScalingFitsTheSerialFractionAndKnee) {
    auto fit = start({"perftest-scaling", "4:1200", "6:1500", "8:1600", "--planned", "8"});
    auto malformed = start({"perftest-scaling", "4:1200", "6=1500"}, true);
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
    const std::vector<std::string> simulate = {"perftest-run", "--sim-seconds", "1", "--quiet"};
    const auto folder = diskFolder("perftest-disk");
    const std::string file = (folder / "data.bin").string();
    auto first = start(simulate);
    auto second = start(simulate);
    auto disk = start({"perftest-disk", file, "--write", "0.02", "--small-seconds", "1", "--large-seconds", "1"});
    const ToolRun a = first.get(), b = second.get(), d = disk.get();
    std::filesystem::remove_all(folder);

    ASSERT_EQ(a.exitCode, 0) << a.out;
    EXPECT_EQ(a.out, b.out);
    for (int test = 1; test <= 10; ++test) EXPECT_TRUE(has(a.out, "Test " + std::to_string(test) + " ")) << test;
    EXPECT_TRUE(has(a.out, "engine=simulation"));
    // The simulation's figures are generated, not measured.
    EXPECT_TRUE(has(a.out, "Test 1    Writing the test data                1,333.3 MiB/s           generated\n"))
        << a.out;
    EXPECT_FALSE(has(a.out, " measured\n")) << a.out;
    EXPECT_TRUE(has(a.out, "recommended: workers=")) << a.out;

    ASSERT_EQ(d.exitCode, 0) << d.out;
    EXPECT_TRUE(has(d.out, "read_small: block_kib=16 threads=8\nsecond reads mib_per_second")) << d.out;
    EXPECT_TRUE(has(d.out, "\n0 ")) << d.out;
    EXPECT_TRUE(has(d.out, "read_large: block_kib=256 threads=4\n")) << d.out;
    EXPECT_TRUE(has(d.out, "complete=1\n"));
    EXPECT_FALSE(std::filesystem::exists(file));  // written for the test, deleted after it
}

// In German the rows line up as in English, a name with umlauts too (columns counted in characters,
// not bytes), and the runs a figure rests on are counted in German.
TEST(PerftestCommands, AGermanRunLinesUpItsRowsAndCountsItsRunsInGerman) {
    const ToolRun run = sntool({"perftest-run", "--sim-seconds", "1", "--quiet", "--lang", "de"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    int rows = 0;
    for (const std::string& line : sonnarius::fixtures::linesOf(run.out)) {
        if (line.rfind("Test ", 0) != 0 || line.rfind("Test 10", 0) == 0) continue;
        ++rows;
        // The figure's column begins after 9 + 1 + 37 characters in every row.
        std::size_t characters = 0, at = 0;
        for (; at < line.size() && characters < 47; ++at)
            if ((static_cast<unsigned char>(line[at]) & 0xC0) != 0x80) ++characters;
        ASSERT_LT(at, line.size()) << line;
        EXPECT_EQ(line[at - 1], ' ') << line;
        EXPECT_NE(line[at], ' ') << line;
    }
    EXPECT_EQ(rows, 9);
    EXPECT_TRUE(has(run.out, "Test 2    16-KiB-Bl\xC3\xB6" "cke lesen, 8 Threads")) << run.out;
    EXPECT_TRUE(has(run.out, " L\xC3\xA4ufe)\n")) << run.out;
    EXPECT_FALSE(has(run.out, " runs)")) << run.out;
    EXPECT_FALSE(has(run.out, " run)")) << run.out;
    EXPECT_TRUE(has(run.out, " erzeugt")) << run.out;
    EXPECT_FALSE(has(run.out, "gemessen")) << run.out;
}

TEST(PerftestCommands, DiskTestsRefuseWhatTheyCannotMeasureNamingTheFile) {
    const auto folder = diskFolder("perftest-small");
    const std::string small = (folder / "small.bin").string();
    sonnarius::fixtures::writeWholeFile(small, std::string(15 * 16384, 'x'));
    auto smallRun = start({"perftest-disk", small}, true);
    auto usage = start({"perftest-run", "--real-disk"}, true);
    const std::string inMemory = "/dev/shm/perftest-" + std::to_string(::getpid());
    struct statfs info {};
    const bool tmpfs = ::statfs("/dev/shm", &info) == 0 && static_cast<unsigned long>(info.f_type) == TMPFS_MAGIC;
    auto memoryRun = start(tmpfs ? std::vector<std::string>{"perftest-disk", inMemory, "--write", "0.01"}
                                 : std::vector<std::string>{"commands"},
                           true);
    const ToolRun tooSmall = smallRun.get(), refused = memoryRun.get();
    std::filesystem::remove_all(folder);
    EXPECT_EQ(tooSmall.exitCode, 1);
    EXPECT_EQ(tooSmall.out, "the test file " + small + " is too small: fewer than 16 blocks of 16 KiB\n");

    if (tmpfs) {
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.out, "the test file " + inMemory + " lies on a memory file system (tmpfs), not on a drive\n");
        EXPECT_FALSE(std::filesystem::exists(inMemory));
    }
    const ToolRun noFolder = usage.get();
    EXPECT_EQ(noFolder.exitCode, 2);
    EXPECT_TRUE(has(noFolder.out, "--real-disk needs --work-folder DIR")) << noFolder.out;
}

// The simulation's real-disk test keeps its file in a work folder of its own in the folder given
// (it wrote it at the drive's root, outside any work folder, where a killed run left it in every
// later run's way), removes a folder a killed run left there first (with the record of the server's
// period in it, which it reads to put the period back: once that read kept the folder for good) and
// the drive's lock file the killed run left, and a hang-up of its terminal
// cancels the run and removes the folder (SIGHUP used to end it where it stood). The test file was
// whole when the run was cancelled: its writing (test 1) keeps its figure, where it once read
// "aborted" beside the tests that had not begun.
TEST(PerftestCommands, ARealDiskRunKeepsItsFileInAWorkFolderThatASignalRemoves) {
    const auto folder = diskFolder("perftest-real");
    const auto stale = folder / "SonnariusPerfTest.work-stale";
    std::filesystem::create_directory(stale);
    std::ofstream(stale / "SonnariusPerfTest.owner") << "pid=999999999\nstart=1\nboot=not-this-boot\n";
    std::ofstream(stale / "SonnariusPerfTest.snorg") << "left by a killed run";
    std::ofstream(stale / "SonnariusPerfTest.period") << "server=sonnarius-none\nperiod=1024\ntest_periods=256,512\n";
    std::ofstream(folder / "SonnariusPerfTest.drive.lock") << "pid=999999999\n";
    const auto err = folder.parent_path() / ("perftest-real-err-" + std::to_string(::getpid()) + ".txt");
    const auto out = folder.parent_path() / ("perftest-real-out-" + std::to_string(::getpid()) + ".txt");
    sonnarius::fixtures::ChildProcess run(sonnarius::fixtures::startProgram(
        sonnarius::build_tree::sntool,
        {"perftest-run", "--sim-seconds", "600", "--real-disk", "--real-disk-gb", "0.25", "--work-folder", folder.string()},
        {}, err, folder, out));
    ASSERT_TRUE(run.started());
    // Its own work folder appears, holding the test file; nothing lies beside it.
    std::filesystem::path work;
    sonnarius::fixtures::pollUntil([&] {
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path() != stale && std::filesystem::exists(entry.path() / "SonnariusPerfTest.snorg"))
                work = entry.path();
        return !work.empty();
    });
    ASSERT_FALSE(work.empty()) << sonnarius::fixtures::readWholeFile(err);
    EXPECT_EQ(work.filename().string().rfind("SonnariusPerfTest.work-", 0), 0u) << work;
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_FALSE(std::filesystem::exists(folder / "SonnariusPerfTest.snorg"));
    ::kill(run.pid(), SIGHUP);
    const bool ended = sonnarius::fixtures::pollUntil([&] { return !run.running(); });
    const std::string said = sonnarius::fixtures::readWholeFile(err);
    const std::string printed = sonnarius::fixtures::readWholeFile(out);
    std::filesystem::remove(err);
    std::filesystem::remove(out);
    ASSERT_TRUE(ended) << "still running after SIGHUP\n" << said;
    ASSERT_EQ(run.endingSignal(), 0) << "ended by the signal itself\n" << said;
    EXPECT_EQ(run.exitCode(), 1) << said;
    EXPECT_TRUE(has(said, "removed " + stale.string() + " (0 MB), the work folder of an earlier test")) << said;
    EXPECT_TRUE(has(said, "removed " + (folder / "SonnariusPerfTest.drive.lock").string() +
                              ", the drive lock of an earlier test that ended without removing it (process 999999999)\n"))
        << said;
    EXPECT_TRUE(has(said, "signal 1 (Hangup): cancelling the test\n")) << said;
    EXPECT_TRUE(has(said, "the test was cancelled\n")) << said;
    const std::size_t first = printed.find("\nTest 1 ");
    ASSERT_NE(first, std::string::npos) << printed;
    const std::string row = printed.substr(first + 1, printed.find('\n', first + 1) - first - 1);
    EXPECT_TRUE(has(row, " MiB/s ") && row.ends_with(" measured")) << row;
    EXPECT_FALSE(has(row, "aborted")) << row;
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "the work folder goes with the run";
    std::filesystem::remove_all(folder);
}

// A drive lock that cannot be taken (a link someone planted in its place) keeps no test from
// running, and standard error says that the drive is not guarded (the run went on unguarded without
// a word); the link is left as it is. The stale work folder's period record, put back through a
// JACK client, brings none of the JACK library's own lines to the terminal ("Cannot connect to
// server socket", "jack server is not running or cannot be started").
TEST(PerftestCommands, ADriveLockItCannotTakeIsSaidAndTheJackLibrarySaysNothing) {
    const auto folder = diskFolder("perftest-guard");
    const auto lock = folder / "SonnariusPerfTest.drive.lock";
    std::filesystem::create_symlink(folder / "elsewhere", lock);
    const auto stale = folder / "SonnariusPerfTest.work-stale";
    std::filesystem::create_directory(stale);
    std::ofstream(stale / "SonnariusPerfTest.owner") << "pid=999999999\nstart=1\nboot=not-this-boot\n";
    std::ofstream(stale / "SonnariusPerfTest.period") << "server=sonnarius-none\nperiod=1024\ntest_periods=256,512\n";
    const auto err = folder.parent_path() / ("perftest-guard-err-" + std::to_string(::getpid()) + ".txt");
    sonnarius::fixtures::ChildProcess run(sonnarius::fixtures::startProgram(
        sonnarius::build_tree::sntool,
        {"perftest-run", "--sim-seconds", "600", "--real-disk", "--real-disk-gb", "0.25", "--work-folder", folder.string(),
         "--quiet"},
        {{"JACK_DEFAULT_SERVER", "sonnarius-none"}}, err, folder));
    ASSERT_TRUE(run.started());
    const std::string notice = "SonnariusPerfTest: a second test on this drive is not kept off: cannot open the lock " +
                               lock.string() + ": system error 40 (Too many levels of symbolic links)\n";
    const bool noticed = sonnarius::fixtures::pollUntil(
        [&] { return has(sonnarius::fixtures::readWholeFile(err), notice) || !run.running(); });
    ::kill(run.pid(), SIGTERM);
    const bool ended = sonnarius::fixtures::pollUntil([&] { return !run.running(); });
    const std::string said = sonnarius::fixtures::readWholeFile(err);
    std::filesystem::remove(err);
    ASSERT_TRUE(ended) << said;
    EXPECT_TRUE(noticed && has(said, notice)) << said;
    EXPECT_TRUE(has(said, "removed " + stale.string() + " (0 MB), the work folder of an earlier test")) << said;
    for (const char* library : {"Cannot connect", "jack server", "JackShm", "JACK"}) EXPECT_FALSE(has(said, library)) << said;
    EXPECT_TRUE(std::filesystem::is_symlink(lock)) << "the planted link stays";
    std::filesystem::remove_all(folder);
}

// A run whose test data cannot be written says that it failed, with the file and the reason, and
// ends with 1; it is not "complete", and tests 1 to 3 failed (they read "not applicable").
TEST(PerftestCommands, ARealDiskRunThatCannotWriteSaysItFailed) {
    struct statfs info {};
    if (::statfs("/dev/shm", &info) != 0 || static_cast<unsigned long>(info.f_type) != TMPFS_MAGIC)
        GTEST_SKIP() << "no memory file system at /dev/shm to refuse";
    const std::filesystem::path folder = "/dev/shm/perftest-refused-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    const ToolRun run =
        sntool({"perftest-run", "--sim-seconds", "1", "--real-disk", "--work-folder", folder.string()}, true);
    const bool empty = std::filesystem::is_empty(folder);
    std::filesystem::remove_all(folder);
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_FALSE(has(run.out, "The test is complete")) << run.out;
    EXPECT_TRUE(has(run.out, "the test failed: its test data could not be written: the test file " + folder.string() +
                                 "/SonnariusPerfTest.work-"))
        << run.out;
    EXPECT_TRUE(has(run.out, "lies on a memory file system (tmpfs), not on a drive\n")) << run.out;
    for (const int test : {1, 2, 3, 9}) {
        const std::string head = "\nTest " + std::to_string(test) + " ";
        const std::size_t at = run.out.find(head);
        ASSERT_NE(at, std::string::npos) << test << "\n" << run.out;
        const std::string row = run.out.substr(at + 1, run.out.find('\n', at + 1) - at - 1);
        EXPECT_TRUE(has(row, "failed: the test file " + folder.string())) << row;
    }
    EXPECT_TRUE(empty) << "its work folder is removed";
}

// A second signal ends the process at once: the numbered results of perftest-run, and the disk
// test's figures, which they print at their end, were lost with it (standard output stayed empty,
// where one signal printed what was finished). What the tests finished is kept ready as each ends
// and printed by that ending, the rest marked as its format marks it: the numbered results'
// "Incomplete:" line, the disk test's complete=0.
TEST(PerftestCommands, ASecondSignalPrintsWhatTheTestsHadFinished) {
    const auto folder = diskFolder("perftest-at-once");
    const std::string atOnce = "ended at once by a second termination signal";
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* running;  // on standard error once a test or more has finished
        std::vector<std::string> printed;
        const char* said;
    } cases[] = {
        {"perftest-run",
         {"perftest-run", "--sim-seconds", "200"},
         "(test 4)",
         {"Test 1    Writing the test data                1,333.3 MiB/s           generated\n", "Incomplete: tests 2",
          "Test 9    Held keys                            -                       failed: " + atOnce + "\n",
          "did not run: " + atOnce + "\n"},
         "the numbered results of what the test had finished were written to standard output as the process ended\n"},
        {"perftest-disk",
         {"perftest-disk", (folder / "data.bin").string(), "--write", "0.02", "--small-seconds", "1", "--large-seconds",
          "600"},
         "read-large",
         {"write_mib_per_second=", "read_small: block_kib=16 threads=8\n", "steady_reads_per_second=", "complete=0\n"},
         "the figures of the disk tests that had finished were written to standard output as the process ended\n"},
    };
    for (const auto& c : cases) {
        const auto err = folder / (std::string(c.name) + ".err"), out = folder / (std::string(c.name) + ".out");
        sonnarius::fixtures::ChildProcess run(
            sonnarius::fixtures::startProgram(sonnarius::build_tree::sntool, c.args, {}, err, folder, out));
        ASSERT_TRUE(run.started()) << c.name;
        const bool running =
            run.pollWhileRunning([&] { return has(sonnarius::fixtures::readWholeFile(err), c.running); });
        if (has(sonnarius::fixtures::readWholeFile(err), "memory file system")) continue;
        ASSERT_TRUE(running) << c.name << "\n" << sonnarius::fixtures::readWholeFile(err);
        ASSERT_TRUE(run.sendTogether({SIGINT, SIGTERM})) << c.name;
        EXPECT_EQ(run.wait(), 1) << c.name;
        const std::string said = sonnarius::fixtures::readWholeFile(err);
        const std::string printed = sonnarius::fixtures::readWholeFile(out);
        EXPECT_TRUE(has(said, "signal 15 again: the process ends at once\n")) << said;
        EXPECT_TRUE(has(said, c.said)) << said;
        for (const std::string& part : c.printed) EXPECT_TRUE(has(printed, part)) << c.name << ": " << part << "\n" << printed;
        EXPECT_FALSE(has(printed, "read_large")) << printed;
        EXPECT_FALSE(has(printed, "cancelled")) << printed;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
