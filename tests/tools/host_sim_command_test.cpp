#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/common/blocked_writes.h"
#include "tests/support/common/build_tree.h"
#include "tests/support/common/plan_text.h"
#include "tests/support/common/program_run.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/polling/child_process.h"
#include "tests/support/polling/poll.h"
#include "tests/tools/sntool_runner.h"
#include "tools/demo/demo_piece.h"

namespace {

using sonnarius::fixtures::pollUntil;
using sonnarius::fixtures::readWholeFile;
using sonnarius::fixtures::TempFolder;
using sonnarius::fixtures::writeWholeFile;

class HostSimCommand : public ::testing::Test {
protected:
    HostSimCommand() {
        const auto piece = sonnarius::demo::demoPieceSmf();
        writeWholeFile(folder_ / "piece.mid", std::string(piece.begin(), piece.end()));
    }
    std::string plan(const std::string& extra) {
        const std::string text = sonnarius::fixtures::planWith(
            "midi=" + (folder_ / "piece.mid").string() + "\nout=" + (folder_ / "out").string() +
                "\nworkers=1\nruns=1\nrun_seconds=1\nsettle_seconds=0.1\npause_seconds=0.1\n",
            extra);
        writeWholeFile(folder_ / "series.plan", text);
        return (folder_ / "series.plan").string();
    }
    void send(const std::string& request) const {
        writeWholeFile(folder_ / "out" / "request.txt.part", request);
        std::filesystem::rename(folder_ / "out" / "request.txt.part", folder_ / "out" / "request.txt");
    }

    TempFolder folder_;
};

TEST_F(HostSimCommand, FindsTheSpeedOfAStandAloneSeries) {
    const auto run = sonnarius::fixtures::sntoolSplit(folder_, {"host-sim", plan(""), "--threshold", "63.5"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string prefix = "workers 1 buffer 256: best passing ";
    const std::size_t at = run.out.find(prefix);
    ASSERT_NE(at, std::string::npos) << run.out;
    double best = 0, failing = 0;
    ASSERT_EQ(std::sscanf(run.out.c_str() + at + prefix.size(), "%lf %%, first failing %lf", &best, &failing), 2);
    EXPECT_LE(best, 63.5);
    EXPECT_GT(failing, 63.5);
    EXPECT_LE(failing / best, 1.03);
    EXPECT_NE(readWholeFile(folder_ / "out" / "summary.json").find("\"best_passing_speed_percent\":"),
              std::string::npos);
}

TEST_F(HostSimCommand, RefusesABrokenPlanWithItsMessage) {
    writeWholeFile(folder_ / "bad.plan", "runs=1\n");
    const auto run = sonnarius::fixtures::sntoolSplit(folder_, {"host-sim", (folder_ / "bad.plan").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("plan needs midi= and out= (" + (folder_ / "bad.plan").string() + ")"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(sonnarius::fixtures::sntoolSplit(folder_, {"host-sim", plan(""), "--buffers", "a"}).exitCode, 2);
    // A line that is no key=value line was passed over without a word and the series ran on.
    const auto garbage =
        sonnarius::fixtures::sntoolSplit(folder_, {"host-sim", plan("garbage line without equals\n")});
    EXPECT_EQ(garbage.exitCode, 1);
    EXPECT_NE(garbage.err.find("invalid plan line \"garbage line without equals\" (line 8 of " +
                               (folder_ / "series.plan").string() + "): not key=value"),
              std::string::npos)
        << garbage.err;
    EXPECT_FALSE(std::filesystem::exists(folder_ / "out" / "state.json"));
}

// Plans that once ran on for good (the series never ended within an hour of virtual time, or its
// state held "nan") are refused at once, each by its key and line.
TEST_F(HostSimCommand, PlansThatNeverEndedAreRefusedByKeyAndLine) {
    const struct {
        const char* extra;
        const char* said;
    } cases[] = {
        {"start_percent=nan\n", "start_percent=nan (line 8 of "},
        {"step_ratio=nan\n", "step_ratio=nan (line 8 of "},
        {"settle_seconds=nan\n", "settle_seconds=nan (line 8 of "},
        {"run_seconds=1e308\n", "run_seconds=1e+308 (line 8 of "},
        {"min_percent=0.01\nstart_percent=0.04\n", "start_percent=0.04 (line 9 of "},
        {"runs=4294967295\n", "runs=4294967295 (line 8 of "},
        {"buffers=0\n", "buffers=0 (line 8 of "},
    };
    for (const auto& c : cases) {
        const auto run =
            sonnarius::fixtures::sntoolSplit(folder_, {"host-sim", plan(c.extra), "--limit", "3600"});
        EXPECT_EQ(run.exitCode, 1) << c.extra;
        EXPECT_NE(run.err.find(c.said + (folder_ / "series.plan").string() + "): "), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(folder_ / "out" / "state.json")) << c.extra;
    }
    // Values at their limits still make a series that ends: one pass of the piece at 10,000 %.
    const auto run = sonnarius::fixtures::sntoolSplit(
        folder_, {"host-sim", plan("run_seconds=0\nfixed_speed=1\nstart_percent=10000\nmax_percent=10000\n"),
                  "--limit", "60"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

// The launcher's side of the exchange against the command, across processes.
TEST_F(HostSimCommand, AnswersTheLaunchersRequests) {
    const std::string planFile = plan("control=1\n");
    sonnarius::fixtures::SplitRun run;
    std::thread host([&] { run = sonnarius::fixtures::sntoolSplit(folder_, {"host-sim", planFile}); });
    const auto out = folder_ / "out";
    ASSERT_TRUE(pollUntil([&] { return std::filesystem::exists(out / "ready.txt"); }));
    EXPECT_EQ(readWholeFile(out / "ready.txt").rfind("workers=1\nbuffer=256\nok=1\n", 0), 0u);
    // A line that is no key=value line is named as an unknown key is, not passed over in silence.
    send("seq=1\nspeed=100\nseconds=1\nbogus\n");
    EXPECT_TRUE(pollUntil([&] { return std::filesystem::exists(out / "result-1.txt"); }));
    EXPECT_TRUE(std::filesystem::exists(out / "windows-1.csv"));
    EXPECT_NE(readWholeFile(out / "result-1.txt").find("\npass=1\n"), std::string::npos);
    send("quit=1\n");
    host.join();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("host-sim: request 1: line \"bogus\" (line 4 of request.txt): not key=value, ignored"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(readWholeFile(out / "state.json").rfind("{\"phase\":\"finished\",\"message\":\"finished on request\"", 0),
              0u);
}

// A series that a signal ends, or that does not end within --limit, fails with why and leaves its
// files whole under their names: it used to leave them under temporary names (a signal killed the
// command) or remove them (the limit), so that nothing said what the series had measured. Each
// run's tables are under their names once the run ends, while the series plays: a second signal,
// which ends the process at once, left every finished run's tables, the table of the runs and the
// summary under temporary names, and the next start removed them as a stopped run's leftovers.
// Now that ending writes what was kept ready (the summary, FAILED.txt with why), and what is left
// under a temporary name is the unfinished run's alone.
TEST_F(HostSimCommand, ASignalOrTheLimitEndsTheSeriesWithItsFilesInPlace) {
    const std::string atOnce = "ended at once by a second termination signal";
    const struct {
        const char* name;
        std::vector<int> signals;  // none: the limit ends it
        std::string why;
    } cases[] = {
        {"limit", {}, "the series did not end within 20 virtual seconds"},
        {"SIGTERM", {SIGTERM}, "ended by signal 15 (Terminated)"},
        {"SIGINT", {SIGINT}, "ended by signal 2 (Interrupt)"},
        {"SIGINT and SIGTERM together", {SIGINT, SIGTERM}, atOnce},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(folder_ / "out");
        const std::string planFile = plan("runs=1000\nfixed_speed=1\n");
        const auto out = folder_ / "out";
        int code = -1;
        std::string said;
        if (c.signals.empty()) {
            const auto run = sonnarius::fixtures::sntoolSplit(folder_, {"host-sim", planFile, "--limit", "20"});
            code = run.exitCode;
            said = run.err;
        } else {
            sonnarius::fixtures::ChildProcess host(sonnarius::fixtures::startProgram(
                sonnarius::build_tree::sntool, {"host-sim", planFile}, {}, folder_ / "host.err", folder_.path()));
            ASSERT_TRUE(host.started()) << c.name;
            // A few runs in the table and their tables under their names, while the series plays.
            ASSERT_TRUE(host.pollWhileRunning([&] {
                const std::string runs =
                    std::filesystem::exists(out / "runs.csv") ? readWholeFile(out / "runs.csv") : std::string();
                return std::count(runs.begin(), runs.end(), '\n') > 3 && std::filesystem::exists(out / "cb-1-1-3.csv") &&
                       std::filesystem::exists(out / "rel-1-1-3.csv");
            })) << c.name << ": " << readWholeFile(folder_ / "host.err");
            if (c.signals.size() == 1) {
                code = host.stop(c.signals.front());
            } else {
                ASSERT_TRUE(host.sendTogether({SIGINT, SIGTERM})) << c.name;
                code = host.wait();
            }
            said = readWholeFile(folder_ / "host.err");
        }
        EXPECT_EQ(code, 1) << c.name;
        const bool endedAtOnce = c.why == atOnce;
        EXPECT_EQ(readWholeFile(out / "FAILED.txt"), c.why + "\n") << c.name;
        EXPECT_NE(readWholeFile(out / "summary.json").find("\"configs\":["), std::string::npos) << c.name;
        const std::string runs = readWholeFile(out / "runs.csv");
        const auto rows = std::count(runs.begin(), runs.end(), '\n') - 1;
        EXPECT_GT(rows, 1) << c.name;
        EXPECT_NE(readWholeFile(out / "trace.csv").find("\nsec,"), std::string::npos) << c.name;
        // Every run in the table has its tables under their names.
        for (long run = 1; run <= rows; ++run)
            for (const char* kind : {"cb", "rel"}) {
                const std::string name = std::string(kind) + "-1-1-" + std::to_string(run) + ".csv";
                EXPECT_TRUE(std::filesystem::exists(out / name)) << c.name << ": " << name;
            }
        if (!endedAtOnce) {
            EXPECT_NE(said.find("host-sim: FAILED: " + c.why + "\n"), std::string::npos) << c.name << ": " << said;
        } else {
            EXPECT_NE(said.find("signal 15 again: the process ends at once\n"), std::string::npos) << said;
            EXPECT_NE(said.find("the series' files of the " + std::to_string(rows) +
                                " runs it had finished were kept as the process ended: " + out.string() +
                                " (FAILED.txt says why it is incomplete)\n"),
                      std::string::npos)
                << said;
            EXPECT_EQ(readWholeFile(out / "state.json")
                          .rfind("{\"phase\":\"failed\",\"message\":\"FAILED: " + atOnce + "\"", 0),
                      0u);
        }
        // Under a temporary name at most the tables of the run that played as the process ended,
        // which the next start removes.
        for (const std::string& left : sonnarius::fixtures::temporariesIn(out)) {
            const std::string unfinished = "-1-1-" + std::to_string(rows + 1) + ".csv.sn-";
            EXPECT_TRUE(endedAtOnce &&
                        (left.rfind("cb" + unfinished, 0) == 0 || left.rfind("rel" + unfinished, 0) == 0))
                << c.name << ": " << left;
        }
    }
}

}  // namespace
