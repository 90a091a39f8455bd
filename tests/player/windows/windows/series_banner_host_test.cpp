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
#include <vector>

#include "player/windows/series_banner_layout.h"
#include "tests/player/windows/windows/player_on_display.h"
#include "tests/support/audio/jack_dummy_server.h"
#include "tests/support/audio/jack_required.h"
#include "tests/support/common/blocked_writes.h"

namespace sonnarius::windows::testing {
namespace {

using fixtures::readWholeFile;
using fixtures::writeWholeFile;

class SeriesBannerHost : public PlayerOnDisplay {
protected:
    bool start() {
        writeOrgan();
        // Many short runs, so the series is still playing when the click comes.
        writeWholeFile(work.path() / "host.plan",
                       "mode=allram\nmidi=" + (organ.path() / "demo.mid").string() +
                           "\nout=" + (work.path() / "series").string() +
                           "\nworkers=1\nbuffers=1024\nmanuals=2\nsettle_seconds=0.2\nfixed_speed=1\n"
                           "start_percent=400\nruns=40\nrun_seconds=0.2\npause_seconds=0.1\nmin_drain_seconds=0.3\n");
        return startPlayer({{"SONNARIUS_REFERENCE_IXTAL", (work.path() / "host.plan").string()},
                            {"SONNARIUS_REFERENCE_ROOT", organ.path().string()}},
                           1024);
    }
};

TEST_F(SeriesBannerHost, AClickOnTheBannerMarksADisturbanceInTheSeriesFiles) {
    if (!xdotool({"--version"})) GTEST_SKIP() << "xdotool is not installed";
    audio::testing::JackDummyServer server(48000, 1024);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    ASSERT_TRUE(start());
    ASSERT_TRUE(player.pollWhileRunning([&] { return startLog().find("series banner: shown") != std::string::npos; }))
        << diagnostics();
    // The banner is the strip at the top of the 1280-pixel screen; its disturbance column lies
    // left of the progress box, or at the right edge when the series shows no progress total.
    // One click each: where the column is not, the first lands on text, the second on the box.
    const std::string withBox = std::to_string(seriesBannerLayout(1280, kBannerHeight, 1).clickLeft + 70);
    const std::string withoutBox = std::to_string(seriesBannerLayout(1280, kBannerHeight, 0).clickLeft + 70);
    const auto disturbances = work.path() / "series" / "disturbances.csv";
    // The window may take a moment to be mapped after the start log says it was made: clicked
    // again, a tenth of a second apart, until the table is there.
    ASSERT_TRUE(player.pollWhileRunning(
        [&] {
            // A stand-alone series' table grows under its temporary name until the series ends.
            if (std::filesystem::exists(disturbances) || !fixtures::growingFileOf(disturbances).empty()) return true;
            xdotool({"mousemove", withBox, "20", "click", "1"});
            xdotool({"mousemove", withoutBox, "20", "click", "1"});
            return false;
        },
        fixtures::kPatience, std::chrono::milliseconds(100)))
        << diagnostics();
    // A run a loaded machine fails ends this one-speed series early (exit 0); one the signal ends
    // unfinished exits 1 and says why.
    const int code = player.stop();
    const bool interrupted = std::filesystem::exists(work.path() / "series" / "FAILED.txt");
    EXPECT_EQ(code, interrupted ? 1 : 0) << diagnostics();
    if (interrupted) {
        EXPECT_NE(readWholeFile(work.path() / "series" / "FAILED.txt").find("ended"), std::string::npos);
    }

    ASSERT_TRUE(std::filesystem::exists(disturbances)) << diagnostics();
    const std::string table = readWholeFile(disturbances);
    EXPECT_EQ(table.rfind("wall_time,phase,", 0), 0u) << table;
    EXPECT_GE(std::count(table.begin(), table.end(), '\n'), 2) << table;
    EXPECT_NE(readWholeFile(work.path() / "series" / "trace.csv").find("\ndisturbance,"), std::string::npos);
    EXPECT_NE(startLog().find("main window: none (load-test host)"), std::string::npos) << startLog();
}

}  // namespace
}  // namespace sonnarius::windows::testing
