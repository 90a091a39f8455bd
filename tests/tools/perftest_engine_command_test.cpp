// sntool perftest-engine: the whole load-test procedure with the real player as the load-test host
// on a JACK dummy server, with the quick limits: the engine tests 4 to 9 run their stages on the
// player, and the work folder is gone afterwards. The one test that runs both programs together:
// it takes minutes (a player start per mode, the container written twice).
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/cpu_topology.h"
#include "tests/support/audio/jack_dummy_server.h"
#include "tests/support/common/build_tree.h"
#include "tests/support/common/program_run.h"
#include "tests/support/common/temp_folder.h"
#include "tests/tools/sntool_runner.h"
#include "tests/support/polling/child_process.h"
#include "tests/support/polling/poll.h"
#include "tests/support/audio/jack_required.h"

namespace {

using sonnarius::fixtures::sntoolSplit;
using sonnarius::fixtures::TempFolder;

std::string rowOf(const std::string& out, int test) {
    std::istringstream in(out);
    const std::string head = "Test " + std::to_string(test) + " ";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(head, 0) == 0) return line;
    return "<no row for test " + std::to_string(test) + ">";
}

// The quick plan of "--logical 4" on the processors this process may use, which the players the
// command starts inherit: 2, 3 and 4 workers (tests 4, 5 and 6) on four or more, fewer counts below
// (CI runs each test on one processor).
struct QuickPlan {
    const char* line;
    std::vector<int> tests;  // the polyphony tests it runs, in order
};
QuickPlan quickPlanHere() {
    const QuickPlan plans[] = {{"plan: workers=1 ", {6}},
                               {"plan: workers=1 2 ", {4, 6}},
                               {"plan: workers=2 3 ", {5, 6}},
                               {"plan: workers=2 3 4 ", {4, 5, 6}}};
    return plans[std::min(sonnarius::platform::usableProcessorCount(), 4u) - 1];
}

bool planned(const QuickPlan& plan, int test) {
    return test > 6 || std::find(plan.tests.begin(), plan.tests.end(), test) != plan.tests.end();
}

TEST(SntoolPerftestEngine, MeasuresTheEngineTestsWithTheRealPlayerAndRemovesItsFolder) {
    sonnarius::audio::testing::JackDummyServer server(48000, 1024);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    TempFolder tmp;
    const QuickPlan plan = quickPlanHere();
    const auto run = sntoolSplit(tmp, {"perftest-engine", "--host", sonnarius::build_tree::perfHost, "--work-folder",
                                       tmp.path().string(), "--quick", "--logical", "4", "--physical", "4"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(plan.line), std::string::npos) << run.out;
    // The engine tests ran stages on the player (whether a run passes depends on how busy the
    // machine is, so the figures are not judged here), and no exchange with it failed: the
    // doubled buffer, too, was configured (a refused length is the last engine error). Test 9
    // needs a passing reference run.
    // A polyphony test of a count the plan has not is skipped as on a smaller machine.
    for (int test = 4; test <= 9; ++test) {
        const std::string row = rowOf(run.out, test);
        if (!planned(plan, test)) {
            EXPECT_NE(row.find("skipped: not applicable on this computer"), std::string::npos) << row;
        } else if (test != 9) {
            EXPECT_NE(row.find(" run"), std::string::npos) << row << "\n" << run.out << run.err;
        }
        EXPECT_EQ(row.find("engine"), std::string::npos) << row << "\n" << run.out << run.err;
    }
    EXPECT_EQ(run.err.find("last engine error"), std::string::npos) << run.err;
    EXPECT_NE(rowOf(run.out, 1).find("measured"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("work_folder_removed=1\n"), std::string::npos) << run.out;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
        EXPECT_EQ(entry.path().filename().string().rfind("SonnariusPerfTest.work", 0), std::string::npos)
            << entry.path();
}

// The audio server going away mid-procedure ends every remaining engine test at once with its
// reason, whether the host said so (here the scripted host stops it during the first run of test 4
// and answers as the player does) or crashed on its way out without a word, during that run or
// while it loaded; the disk tests still run, the command ends cleanly (it once crashed closing the
// server's probe client after the server had gone) and, the test being incomplete, with 1.
TEST(SntoolPerftestEngine, AServerLostMidProcedureEndsTheRemainingTestsAtOnce) {
    struct Case {
        const char* script;  // the first request is the idle baseline, the second the first run of test 4
        const char* reason;
    };
    const Case cases[] = {
        {"stage2=server-lost\n", "engine: ended by an error: the audio server stopped; output_dropouts=1"},
        {"stage2=server-crash\n",
         "engine stopped during the run (exit code 139, ended by signal 11); the audio server stopped"},
        {"start=server-crash\n",
         "engine stopped while loading (exit code 139, ended by signal 11); the audio server stopped"},
    };
    // The first engine test of the plan is the first that did not run.
    const QuickPlan plan = quickPlanHere();
    const int firstTest = plan.tests.front();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        sonnarius::audio::testing::JackDummyServer server(48000, 1024);
        SONNARIUS_REQUIRE_JACK_SERVER(server);
        TempFolder tmp;
        sonnarius::fixtures::writeWholeFile(tmp / "fake-host.script", c.script);
        const sonnarius::fixtures::ScopedEnv script("FAKE_HOST_SCRIPT", (tmp / "fake-host.script").c_str());
        const sonnarius::fixtures::ScopedEnv stop("FAKE_HOST_SERVER_PID", std::to_string(server.pid()).c_str());
        std::filesystem::create_directories(tmp / "drive");
        const auto run =
            sntoolSplit(tmp, {"perftest-engine", "--host", sonnarius::build_tree::fakeHost, "--work-folder",
                              (tmp / "drive").string(), "--quick", "--logical", "4", "--physical", "4"});
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        for (int test = firstTest; test <= 9; ++test) {
            if (!planned(plan, test)) continue;
            const std::string row = rowOf(run.out, test);
            EXPECT_NE(row.find(std::string("failed: ") + c.reason), std::string::npos) << row << "\n"
                                                                                       << run.out << run.err;
        }
        EXPECT_NE(run.err.find("the test is incomplete: tests " + std::to_string(firstTest) + "\u20139 did not run: " +
                               c.reason + "\n"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(rowOf(run.out, 2).find("measured"), std::string::npos) << run.out;
        // Only the first host was started: no other waited for its organ to find no server.
        EXPECT_EQ(sonnarius::fixtures::readWholeFile(tmp / "fake-host.script.starts"), "start\n");
        EXPECT_NE(run.out.find("work_folder_removed=1\n"), std::string::npos) << run.out;
    }
}

// The load test with its work folder on a memory file system: every test that measures the drive
// (the test data's writing, the small- and large-block reads, the streaming) refuses it with the
// same words, where the writing once showed memory's speed as the drive's ("261.1 MiB/s
// measured") and the streaming test streamed from memory, while the reads alone said why they
// could not measure. The engine tests, which the drive does not limit, still run; the test is
// incomplete and says why.
TEST(SntoolPerftestEngine, AWorkFolderInMemoryIsRefusedByEveryTestThatMeasuresTheDrive) {
    struct statfs info {};
    if (::statfs("/dev/shm", &info) != 0 || static_cast<unsigned long>(info.f_type) != TMPFS_MAGIC)
        GTEST_SKIP() << "no memory file system at /dev/shm";
    sonnarius::audio::testing::JackDummyServer server(48000, 1024);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    TempFolder tmp;
    const std::filesystem::path drive = "/dev/shm/sntool-perftest-engine-" + std::to_string(::getpid());
    std::filesystem::create_directories(drive);
    const auto run = sntoolSplit(tmp, {"perftest-engine", "--host", sonnarius::build_tree::fakeHost, "--work-folder",
                                       drive.string(), "--quick", "--logical", "4", "--physical", "4"});
    const bool leftNothing = std::filesystem::is_empty(drive);
    std::filesystem::remove_all(drive);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const std::string inMemory = " lies on a memory file system (tmpfs), not on a drive";
    const std::string refusal = "failed: the test file " + drive.string() + "/SonnariusPerfTest.work-";
    for (const int test : {1, 2, 3, 8}) {
        const std::string row = rowOf(run.out, test);
        EXPECT_NE(row.find(refusal), std::string::npos) << row << "\n" << run.out << run.err;
        EXPECT_TRUE(row.ends_with("/SonnariusPerfTest.snorg" + inMemory)) << row;
    }
    // The engine tests of the plan still measure; the plan of one processor (the test pinned to
    // one) has no count for tests 4 and 5, which are then not applicable, never refused by the drive.
    for (const int test : {4, 5, 6, 7, 9}) {
        const std::string row = rowOf(run.out, test);
        EXPECT_EQ(row.find(inMemory), std::string::npos) << row;
        if (test >= 6) {
            EXPECT_NE(row.find(" measured ("), std::string::npos) << row << "\n" << run.out << run.err;
        }
    }
    EXPECT_NE(run.err.find("the test is incomplete: tests 1\u20133, 8 did not run: the test file " + drive.string()),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("work_folder_removed=1\n"), std::string::npos) << run.out;
    EXPECT_TRUE(leftNothing);
}

// Ctrl-C (which the help names), SIGHUP (the terminal closed) and SIGQUIT cancel the test: the
// player is stopped, the work folder removed and both said, exit code 1. Each used to end the
// command where it stood, leaving tens of MB behind. Ctrl-C comes once the player runs as the
// host; the others while the test is being prepared.
TEST(SntoolPerftestEngine, EachSignalThatEndsACommandCancelsTheTestAndRemovesItsFolder) {
    sonnarius::audio::testing::JackDummyServer server(48000, 1024);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    struct Row {
        int signal;
        const char* said;
        const char* awaited;  // what the work folder holds when the signal comes
    };
    const Row rows[] = {{SIGINT, "signal 2 (Interrupt): cancelling the test\n", "run1/host-output.txt"},
                        {SIGHUP, "signal 1 (Hangup): cancelling the test\n", "SonnariusPerfTest.owner"},
                        {SIGQUIT, "signal 3 (Quit): cancelling the test\n", "SonnariusPerfTest.owner"}};
    for (const Row& row : rows) {
        TempFolder tmp;
        const auto root = tmp / "drive";
        std::filesystem::create_directory(root);
        sonnarius::fixtures::ChildProcess command(sonnarius::fixtures::startProgram(
            sonnarius::build_tree::sntool,
            {"perftest-engine", "--host", sonnarius::build_tree::perfHost, "--work-folder", root.string(), "--quick",
             "--logical", "4", "--physical", "4"},
            {}, tmp / "err.txt", tmp.path()));
        ASSERT_TRUE(command.started());
        const bool reached = sonnarius::fixtures::pollUntil([&] {
            for (const auto& entry : std::filesystem::directory_iterator(root))
                if (std::filesystem::exists(entry.path() / row.awaited)) return true;
            return false;
        });
        ::kill(command.pid(), row.signal);
        const bool ended = sonnarius::fixtures::pollUntil([&] { return !command.running(); });
        const std::string err = sonnarius::fixtures::readWholeFile(tmp / "err.txt");
        ASSERT_TRUE(reached) << row.awaited << "\n" << err;
        ASSERT_TRUE(ended) << "still running after signal " << row.signal << "\n" << err;
        ASSERT_EQ(command.endingSignal(), 0) << "ended by the signal itself\n" << err;
        EXPECT_EQ(command.exitCode(), 1) << err;
        EXPECT_NE(err.find(row.said), std::string::npos) << err;
        EXPECT_NE(err.find("the test was cancelled\n"), std::string::npos) << err;
        EXPECT_NE(err.find(" removed\n"), std::string::npos) << err;
        EXPECT_TRUE(std::filesystem::is_empty(root)) << row.said;
    }
}

// A second signal ends the command at once, wherever its test stands: it printed nothing, though
// the test had finished some of its tests. Now it prints the numbered results as they stood when
// the last test ended, the rest "ended at once by a second termination signal", and
// work_folder_removed=0: the folder is left to the next start, which removes a killed run's.
TEST(SntoolPerftestEngine, ASecondSignalPrintsWhatTheTestHadFinishedAndLeavesItsFolder) {
    sonnarius::audio::testing::JackDummyServer server(48000, 1024);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    TempFolder tmp;
    const auto root = tmp / "drive";
    std::filesystem::create_directory(root);
    sonnarius::fixtures::ChildProcess command(sonnarius::fixtures::startProgram(
        sonnarius::build_tree::sntool,
        {"perftest-engine", "--host", sonnarius::build_tree::fakeHost, "--work-folder", root.string(), "--quick",
         "--logical", "4", "--physical", "4"},
        {}, tmp / "err.txt", tmp.path(), tmp / "out.txt"));
    ASSERT_TRUE(command.started());
    // The first polyphony test runs: test 1, the test data's write, has ended.
    const std::string running = "(test " + std::to_string(quickPlanHere().tests.front()) + ")";
    ASSERT_TRUE(command.pollWhileRunning([&] {
        return sonnarius::fixtures::readWholeFile(tmp / "err.txt").find(running) != std::string::npos;
    })) << sonnarius::fixtures::readWholeFile(tmp / "err.txt");
    ASSERT_TRUE(command.sendTogether({SIGINT, SIGTERM}));
    EXPECT_EQ(command.wait(), 1);
    const std::string err = sonnarius::fixtures::readWholeFile(tmp / "err.txt");
    const std::string out = sonnarius::fixtures::readWholeFile(tmp / "out.txt");
    EXPECT_NE(err.find("signal 15 again: the process ends at once\n"), std::string::npos) << err;
    const std::string atOnce = "ended at once by a second termination signal";
    EXPECT_EQ(rowOf(out, 1).find(atOnce), std::string::npos) << out;
    EXPECT_EQ(out.find("cancelled"), std::string::npos) << out;
    EXPECT_NE(err.find("the numbered results of what the test had finished were written to standard output as the "
                       "process ended\n"),
              std::string::npos)
        << err;
    EXPECT_NE(rowOf(out, 9).find("failed: " + atOnce), std::string::npos) << out;
    EXPECT_NE(out.find("did not run: " + atOnce), std::string::npos) << out;
    EXPECT_NE(out.find("work_folder_removed=0\n"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::is_empty(root));
}

// --jack names the JACK server the test runs on, as JACK_DEFAULT_SERVER does (it once named the
// player's driver, and every engine test of "--jack myserver" failed with "Configured ASIO driver
// is not available: myserver"): a name no server has is said at once; a running server's name is
// tested on whatever JACK_DEFAULT_SERVER says.
TEST(SntoolPerftestEngine, JackNamesTheServerToTestOn) {
    TempFolder tmp;
    const std::string none = "sonnarius-no-server-" + std::to_string(::getpid());
    auto run = sntoolSplit(tmp, {"perftest-engine", "--host", sonnarius::build_tree::fakeHost, "--work-folder",
                                 tmp.path().string(), "--quick", "--jack", none});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("no JACK server \"" + none + "\" to test with"), std::string::npos) << run.err;

    sonnarius::audio::testing::JackDummyServer server(48000, 1024);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    const sonnarius::fixtures::ScopedEnv elsewhere("JACK_DEFAULT_SERVER", none.c_str());
    sonnarius::fixtures::writeWholeFile(tmp / "fake-host.script", "stage2=server-lost\n");
    const sonnarius::fixtures::ScopedEnv script("FAKE_HOST_SCRIPT", (tmp / "fake-host.script").c_str());
    const sonnarius::fixtures::ScopedEnv stop("FAKE_HOST_SERVER_PID", std::to_string(server.pid()).c_str());
    std::filesystem::create_directories(tmp / "drive");
    run = sntoolSplit(
        tmp, {"perftest-engine", "--host", sonnarius::build_tree::fakeHost, "--work-folder", (tmp / "drive").string(),
              "--quick", "--logical", "4", "--physical", "4", "--jack", server.name()});
    // The run reached the server: its first engine run played there until the host stopped it.
    EXPECT_NE(rowOf(run.out, quickPlanHere().tests.front()).find("failed: engine: ended by an error: the audio server "
                                                                 "stopped"),
              std::string::npos)
        << run.out << run.err;
    EXPECT_EQ(sonnarius::fixtures::readWholeFile(tmp / "fake-host.script.starts"), "start\n");
    EXPECT_NE(run.out.find("work_folder_removed=1\n"), std::string::npos) << run.out;
}

TEST(SntoolPerftestEngine, RefusesAMissingHostOrFolder) {
    TempFolder tmp;
    auto run = sntoolSplit(tmp, {"perftest-engine", "--work-folder", tmp.path().string()});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("perftest-engine needs --host PROGRAM"), std::string::npos) << run.err;
    run = sntoolSplit(tmp, {"perftest-engine", "--host", (tmp / "nothing").string(), "--work-folder",
                            tmp.path().string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("--host " + (tmp / "nothing").string() + ": cannot be read"), std::string::npos) << run.err;
}

}  // namespace
