// SonnariusPerfHost in a reference run on a display, started as a person starts it: beside the
// main window the acoustic calibration window appears, and its buttons, clicked through the X
// server as a mouse does, start and abort the test, which the trace and the start log show.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "player/windows/calibration_layout.h"
#include "tests/player/windows/windows/player_on_display.h"
#include "tests/support/audio/jack_dummy_server.h"
#include "tests/support/audio/jack_required.h"

namespace sonnarius::windows::testing {
namespace {

using PlayerOnDisplayCalibration = PlayerOnDisplay;

// The screen point in the middle of a button of the window at its place (no window manager, so
// no frame moves the client area).
std::vector<std::string> clickOn(measure::AcousticCommand command) {
    const WindowRect& area = kCalibrationButtons[static_cast<std::size_t>(command) - 1].area;
    return {"mousemove", std::to_string(kCalibrationPlace.left + area.left + area.width() / 2),
            std::to_string(kCalibrationPlace.top + area.top + area.height() / 2), "click", "1"};
}

TEST_F(PlayerOnDisplayCalibration, ItsButtonsStartAndAbortTheCalibration) {
    if (!xdotool({"--version"})) GTEST_SKIP() << "xdotool is not installed";
    // A reference run plays 256-frame periods only.
    audio::testing::JackDummyServer server(48000, 256);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    writeOrgan();
    ASSERT_TRUE(startPlayer({{"SONNARIUS_REFERENCE_ROOT", work.path().string()}}, 256));
    ASSERT_TRUE(player.pollWhileRunning(
        [&] { return startLog().find("acoustic calibration window: shown") != std::string::npos; }))
        << diagnostics();
    // The window may take a moment to be mapped after it was made; a click on a button the state
    // disables does nothing.
    const auto said = [&](const char* line) {
        return [this, line] { return startLog().find(line) != std::string::npos; };
    };
    ASSERT_TRUE(player.pollWhileRunning([&] {
        xdotool(clickOn(measure::AcousticCommand::start));
        return said("acoustic calibration: Belastungssteigerung")();
    })) << diagnostics();
    ASSERT_TRUE(player.pollWhileRunning([&] {
        xdotool(clickOn(measure::AcousticCommand::abort));
        return said("acoustic calibration: Test abgebrochen")();
    })) << diagnostics();
    EXPECT_EQ(player.stop(), 0) << diagnostics();

    EXPECT_NE(startLog().find("main window: shown"), std::string::npos) << startLog();
    std::string trace;
    for (const auto& e : std::filesystem::directory_iterator(work.path() / "results"))
        if (e.path().filename().string().rfind("streaming-", 0) == 0) trace = readIfThere(e.path());
    // The rows' states (column 8) and last answers (column 16): raising after the start, aborted
    // after the abort.
    std::set<std::string> states, actions;
    std::istringstream rows(trace);
    for (std::string row; std::getline(rows, row);) {
        std::vector<std::string> cells;
        std::istringstream split(row);
        for (std::string cell; std::getline(split, cell, ',');) cells.push_back(cell);
        if (cells.size() != 41 || cells[0] == "entry_ticks") continue;
        states.insert(cells[8]);
        actions.insert(cells[16]);
    }
    EXPECT_TRUE(states.count("1") && states.count("5")) << ::testing::PrintToString(states);
    EXPECT_TRUE(actions.count("1") && actions.count("4")) << ::testing::PrintToString(actions);
}

}  // namespace
}  // namespace sonnarius::windows::testing
