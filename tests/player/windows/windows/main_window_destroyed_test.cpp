// SonnariusPerfHost started on a display as a person starts it, its main window then destroyed by
// another program (`xdotool windowclose`, as a window manager's kill does): the player ends as on a
// close and says why. It used to run on without its window, or end with 1 at the toolkit's error
// about the window that was gone, before its own end could run.
#include <gtest/gtest.h>

#include <string>

#include "player/windows/player_window.h"
#include "tests/player/windows/windows/player_on_display.h"
#include "tests/support/audio/jack_dummy_server.h"
#include "tests/support/audio/jack_required.h"

namespace sonnarius::windows::testing {
namespace {

using PlayerOnDisplayDestroyed = PlayerOnDisplay;

TEST_F(PlayerOnDisplayDestroyed, TheMainWindowDestroyedByAnotherProgramEndsThePlayerAsACloseDoes) {
    if (!xdotool({"--version"})) GTEST_SKIP() << "xdotool is not installed";
    audio::testing::JackDummyServer server(48000, 256);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    writeOrgan();
    ASSERT_TRUE(startPlayer({}, 256));
    // Playing: a close while the organ loads ends the run with 1 (the loading stopped), as a close does.
    ASSERT_TRUE(player.pollWhileRunning([&] { return startLog().find("FIRST AUDIO CALLBACK entered") != std::string::npos; }))
        << diagnostics();
    // The main window's id, once it is mapped (no window manager: the player's own window; its
    // title begins with the program's name and version, a box's does not). Both conditions must
    // hold (--all): by default xdotool takes a window meeting either, and this test program's own
    // main windows, with the same title, share the display.
    std::string window;
    ASSERT_TRUE(player.pollWhileRunning([&] {
        const auto found = fixtures::runProgram("/usr/bin/xdotool", {"search", "--all", "--onlyvisible", "--pid",
                                                                     std::to_string(player.pid()), "--name", "^Sonnarius v"});
        window = found.exitCode == 0 ? found.out.substr(0, found.out.find('\n')) : std::string();
        return !window.empty();
    })) << diagnostics();
    ASSERT_TRUE(xdotool({"windowclose", window}));
    const bool ended = fixtures::pollUntil([&] { return !player.running(); });
    const std::string said = diagnostics();
    ASSERT_TRUE(ended) << "still running without its window " << window << "; its windows:\n"
                       << fixtures::runProgram("/usr/bin/xdotool", {"search", "--all", "--pid", std::to_string(player.pid()),
                                                                    "--name", ".", "getwindowname", "%@"})
                              .out
                       << said;
    EXPECT_EQ(player.exitCode(), 0) << said;
    EXPECT_NE(said.find(kWindowDestroyedFromOutside), std::string::npos) << said;
    EXPECT_EQ(said.find("X Window System error"), std::string::npos) << said;
}

}  // namespace
}  // namespace sonnarius::windows::testing
