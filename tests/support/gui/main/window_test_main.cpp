// The main of every window test program: starts the toolkit on the display the test runs under
// (ctest starts the program under xvfb-run), runs the tests on the main thread, and ends the toolkit.
#include <gtest/gtest.h>

#include <cstdio>

#include "gui/toolkit.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    sonnarius::gui::Toolkit toolkit("window-tests");
    if (!toolkit.started()) {
        std::fprintf(stderr, "window tests: %s (run them under xvfb-run -a)\n", toolkit.error().c_str());
        return 1;
    }
    return RUN_ALL_TESTS();
}
