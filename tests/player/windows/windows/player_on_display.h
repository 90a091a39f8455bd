#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/common/build_tree.h"
#include "tests/support/common/program_run.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/polling/child_process.h"
#include "tests/support/demo/demo_organs.h"
#include "tools/demo/demo_organ.h"
#include "tools/demo/demo_piece.h"

// SonnariusPerfHost started on the test's display as a person starts it, on a small demo organ
// and a JACK server, with xdotool for the mouse.
namespace sonnarius::windows::testing {

// Runs xdotool to its end; whether it succeeded.
inline bool xdotool(const std::vector<std::string>& args) {
    return fixtures::runProgram("/usr/bin/xdotool", args).exitCode == 0;
}

class PlayerOnDisplay : public ::testing::Test {
protected:
    fixtures::TempFolder organ, work;
    fixtures::ChildProcess player;  // stopped with SIGTERM at the end unless a test ended it

    ~PlayerOnDisplay() override { player.stop(); }
    // The demo organ of two ranks at 48 kHz and its piece, in `organ`.
    void writeOrgan() {
        demo::DemoOrganOptions options;
        options.noises = false;
        options.ranks = 2;
        options.sampleRate = 48000;
        options.mainSeconds = 0.12;
        options.releaseSeconds = 0.05;
        sonnarius::fixtures::writeDemoOrgan(organ.path(), options);
        const auto piece = demo::demoPieceSmf();
        fixtures::writeWholeFile(organ.path() / "demo.mid", std::string(piece.begin(), piece.end()));
    }
    // Plays the organ on JACK (at `frames` a period) with its stops drawn, in `work`.
    // Its settings folder is the test's own: a run stores preferences there as a close does.
    bool startPlayer(std::map<std::string, std::optional<std::string>> environment, int frames) {
        environment.try_emplace("XDG_CONFIG_HOME", (work.path() / "config").string());
        const auto& root = organ.path();
        player = fixtures::ChildProcess(fixtures::startProgram(
            sonnarius::build_tree::perfHost,
            {root.string(), "-1", "asio", "0", "play", "1", "mainstream", "organjson=" + (root / "organ.json").string(),
             "logicjson=" + (root / "logic.json").string(), "asiodriver=JACK", "asiowarmup=0", "asioframes=" + std::to_string(frames),
             "refstops=100"},
            environment, work.path() / "stderr.txt", work.path()));
        return player.started();
    }
    // A file the player may not have written yet: empty until it is there.
    static std::string readIfThere(const std::filesystem::path& file) {
        return std::filesystem::exists(file) ? fixtures::readWholeFile(file) : std::string();
    }
    std::string startLog() const { return readIfThere(work.path() / "SonnariusStart_v140.log"); }
    std::string diagnostics() const { return readIfThere(work.path() / "stderr.txt") + startLog(); }
};

}  // namespace sonnarius::windows::testing
