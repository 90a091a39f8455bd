// SonnariusPerfHost started on a display as a person starts it, on an organ whose load stops: the
// main window shows why, and so does the terminal it was started from, at once and again as the run
// ends (here by Ctrl-C). The terminal said nothing of it, and the run ended with 1 without a word.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "tests/player/windows/windows/player_on_display.h"

namespace sonnarius::windows::testing {
namespace {

using PlayerOnDisplayFailedStart = PlayerOnDisplay;

TEST_F(PlayerOnDisplayFailedStart, TheTerminalSaysWhyTheStartFailedAtOnceAndAsTheRunEnds) {
    writeOrgan();
    const auto& root = organ.path();
    const std::filesystem::path attack = root / "Principal8" / "Close" / "Main" / "036.wav";
    std::filesystem::remove(attack);
    // ALSA's null device: the output opens before the organ loads, with no server to run.
    player = fixtures::ChildProcess(fixtures::startProgram(
        sonnarius::build_tree::perfHost,
        {root.string(), "-1", "wasapi", "0", "play", "1", "mainstream", "organjson=" + (root / "organ.json").string(),
         "logicjson=" + (root / "logic.json").string(), "audiodevice=null", "wasapimode=exclusive"},
        {{"XDG_CONFIG_HOME", (work.path() / "config").string()}}, work.path() / "stderr.txt", work.path()));
    ASSERT_TRUE(player.started());
    const std::string stop = "Sample error: cannot open " + attack.string() +
                             ": No such file or directory\nRegister: Principal8 | Perspective: Close | Note: C2 (MIDI "
                             "36) | Layer: Main\nFile: " +
                             attack.string();
    const auto terminal = [this] { return readIfThere(work.path() / "stderr.txt"); };
    // Said on the terminal as the load stops, while the window stays to show it.
    ASSERT_TRUE(player.pollWhileRunning([&] { return terminal().find("ERROR: " + stop + "\n") != std::string::npos; }))
        << diagnostics();
    EXPECT_TRUE(player.running()) << diagnostics();
    EXPECT_EQ(player.stop(SIGINT), 1) << diagnostics();
    // The run's last words say why it ends with 1.
    const std::string said = terminal();
    const std::string last = "STARTUP FAILED: Sample error: cannot open " + attack.string() + ": No such file or directory\n";
    ASSERT_GE(said.size(), last.size()) << said;
    EXPECT_EQ(said.substr(said.size() - last.size()), last) << said;
}

}  // namespace
}  // namespace sonnarius::windows::testing
