// SonnariusPerfHost running a stand-alone series on a display, started as a person starts it:
// its banner appears, and a click into the banner's disturbance column (through the X server, as
// a mouse does) lands in the series' disturbance table and its trace.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "player/windows/series_banner_layout.h"
#include "tests/support/audio/jack_dummy_server.h"
#include "tests/support/common/program_run.h"
#include "tests/support/common/temp_folder.h"
#include "tools/demo/demo_organ.h"
#include "tools/demo/demo_piece.h"

namespace sonnarius::windows::testing {
namespace {

using fixtures::readWholeFile;
using fixtures::TempFolder;
using fixtures::writeWholeFile;

// Runs xdotool to its end; whether it succeeded.
bool xdotool(const std::vector<std::string>& args) { return fixtures::runProgram("/usr/bin/xdotool", args).exitCode == 0; }

class SeriesBannerHost : public ::testing::Test {
protected:
    TempFolder organ, work;
    pid_t pid = -1;

    ~SeriesBannerHost() override { stop(); }
    bool start() {
        demo::DemoOrganOptions options;
        options.noises = false;
        options.ranks = 2;
        options.sampleRate = 48000;
        options.mainSeconds = 0.12;
        options.releaseSeconds = 0.05;
        demo::writeDemoOrgan(organ.path(), options);
        const auto piece = demo::demoPieceSmf();
        writeWholeFile(organ.path() / "demo.mid", std::string(piece.begin(), piece.end()));
        // Many short runs, so the series is still playing when the click comes.
        writeWholeFile(work.path() / "host.plan",
                       "mode=allram\nmidi=" + (organ.path() / "demo.mid").string() +
                           "\nout=" + (work.path() / "series").string() +
                           "\nworkers=1\nbuffers=1024\nmanuals=2\nsettle_seconds=0.2\nfixed_speed=1\n"
                           "start_percent=400\nruns=40\nrun_seconds=0.2\npause_seconds=0.1\nmin_drain_seconds=0.3\n");
        const auto& root = organ.path();
        pid = fixtures::startProgram(
            SONNARIUS_PERF_HOST,
            {root.string(), "-1", "asio", "0", "play", "1", "mainstream", "organjson=" + (root / "organ.json").string(),
             "logicjson=" + (root / "logic.json").string(), "asiodriver=JACK", "asiowarmup=0", "asioframes=1024",
             "refstops=100"},
            {{"SONNARIUS_REFERENCE_IXTAL", (work.path() / "host.plan").string()},
             {"SONNARIUS_REFERENCE_ROOT", root.string()}},
            work.path() / "stderr.txt", work.path());
        return pid > 0;
    }
    // A file the player may not have written yet: empty until it is there.
    static std::string readIfThere(const std::filesystem::path& file) {
        return std::filesystem::exists(file) ? readWholeFile(file) : std::string();
    }
    std::string startLog() const { return readIfThere(work.path() / "SonnariusStart_v140.log"); }
    std::string diagnostics() const { return readIfThere(work.path() / "stderr.txt") + startLog(); }
    // Polls until `done()` holds while the player runs (at most 60 s).
    template <typename F>
    bool waitWhileRunning(F done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return done();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }
    int stop() {
        if (pid <= 0) return -1;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(SeriesBannerHost, AClickOnTheBannerMarksADisturbanceInTheSeriesFiles) {
    if (!xdotool({"--version"})) GTEST_SKIP() << "xdotool is not installed";
    audio::testing::JackDummyServer server(48000, 1024);
    if (!server.unavailable().empty()) GTEST_SKIP() << server.unavailable();
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitWhileRunning([&] { return startLog().find("series banner: shown") != std::string::npos; }))
        << diagnostics();
    // The banner is the strip at the top of the 1280-pixel screen; its disturbance column lies
    // left of the progress box, or at the right edge when the series shows no progress total.
    // One click each: where the column is not, the first lands on text, the second on the box.
    const std::string withBox = std::to_string(seriesBannerLayout(1280, kBannerHeight, 1).clickLeft + 70);
    const std::string withoutBox = std::to_string(seriesBannerLayout(1280, kBannerHeight, 0).clickLeft + 70);
    const auto disturbances = work.path() / "series" / "disturbances.csv";
    // The window may take a moment to be mapped after the start log says it was made.
    ASSERT_TRUE(waitWhileRunning([&] {
        xdotool({"mousemove", withBox, "20", "click", "1"});
        xdotool({"mousemove", withoutBox, "20", "click", "1"});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return std::filesystem::exists(disturbances);
    })) << diagnostics();
    EXPECT_EQ(stop(), 0) << diagnostics();

    const std::string table = readWholeFile(disturbances);
    EXPECT_EQ(table.rfind("wall_time,phase,", 0), 0u) << table;
    EXPECT_GE(std::count(table.begin(), table.end(), '\n'), 2) << table;
    EXPECT_NE(readWholeFile(work.path() / "series" / "trace.csv").find("\ndisturbance,"), std::string::npos);
    EXPECT_NE(startLog().find("main window: none (load-test host)"), std::string::npos) << startLog();
}

}  // namespace
}  // namespace sonnarius::windows::testing
