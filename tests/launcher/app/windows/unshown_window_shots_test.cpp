// The launcher's --auto-shots under a window manager that never shows its window (held, as a loaded
// machine holds it): each page's screenshot is refused with a word once the capture's wait ends,
// the pages follow in their order and the run ends with 1. The test's end and the result page's
// timer were handled inside a capture's wait: the shots came out of their order, and the close
// asked there freed the window under the capture.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/common/build_tree.h"
#include "tests/support/common/program_run.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/gui/window_manager.h"

namespace {

using sonnarius::fixtures::TempFolder;

TEST(LauncherUnshownWindow, EachPagesShotIsRefusedInThePagesOrderAndTheRunEndsWithOne) {
    // A test of some seconds ends while the running page's capture waits (the wait is far longer).
    TempFolder folder;
    const auto shots = folder / "shots";
    sonnarius::fixtures::ProgramRun run;
    {
        sonnarius::gui::testing::HeldWindowManager held;
        if (!held.held()) GTEST_SKIP() << "runs where the tests started the window manager";
        run = sonnarius::fixtures::runProgram(
            sonnarius::build_tree::perfTest, {"--simulate", "--sim-seconds", "3", "--lang", "en", "--settings",
                                              (folder / "settings.ini").string(), "--auto", "--auto-exit",
                                              "--auto-shots", shots.string()});
    }
    EXPECT_EQ(run.exitCode, 1) << run.err;
    std::size_t after = 0;
    for (const char* name : {"01_welcome.bmp", "02_setup.bmp", "03_running.bmp", "04_result.bmp"}) {
        const std::string line = "SonnariusPerfTest: not written: screenshot " + (shots / name).string() +
                                 ": the window 'Sonnarius load test (simulation)' was not shown on the screen within ";
        const std::size_t said = run.err.find(line, after);
        ASSERT_NE(said, std::string::npos) << name << "\n" << run.err;
        after = said + line.size();
    }
    EXPECT_EQ(run.err.find("05_"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(shots / "01_welcome.bmp"));
}

}  // namespace
