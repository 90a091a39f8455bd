// The main of every window test program: makes sure a window manager manages the display the test
// runs under (ctest starts the program under xvfb-run, with none), starts the toolkit on it, runs
// the tests on the main thread, and ends the toolkit and the window manager it started.
#include <gtest/gtest.h>

#include <cstdio>

#include "gui/toolkit.h"
#include "tests/support/gui/window_manager.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const sonnarius::gui::testing::WindowManager manager;
    if (!manager.error().empty()) {
        std::fprintf(stderr, "window tests: no window manager: %s\n", manager.error().c_str());
        return 1;
    }
    // In the player's language, which most window tests open; a test of the other language's
    // dialogs switches the toolkit's words itself (gui::useToolkitLanguage).
    sonnarius::gui::Toolkit toolkit("window-tests", sonnarius::gui::WindowLanguage::german);
    if (!toolkit.started()) {
        std::fprintf(stderr, "window tests: %s (run them under xvfb-run -a)\n", toolkit.error().c_str());
        return 1;
    }
    return RUN_ALL_TESTS();
}
