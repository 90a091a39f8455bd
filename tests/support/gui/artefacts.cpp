/*
 * Makes a folder per suite for screenshots and writes a window's capture there as a PNG, handing a
 * failure back as text.
 */
#include "tests/support/gui/artefacts.h"

#include <cstdlib>
#include <system_error>

#include "gui/window_capture.h"

namespace sonnarius::gui::testing {

std::filesystem::path artefactFolder(const std::string& suite) {
    const char* build = std::getenv("SONNARIUS_TEST_BINARY_DIR");
    // Unset and empty count alike: with /tmp as the temporary folder, suite "x" gives
    // /tmp/test-artefacts/x.
    std::filesystem::path folder = build != nullptr && *build != '\0' ? std::filesystem::path(build)
                                                                       : std::filesystem::temp_directory_path();
    folder /= "test-artefacts";
    folder /= suite;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

std::string saveScreenshot(wxWindow& window, const std::string& suite, const std::string& name) {
    const WindowCapture captured = captureWindow(window);
    // A refusal returns before a file is written.
    if (!captured.refused.empty()) return name + ": " + captured.refused;
    return writePngFile(artefactFolder(suite) / (name + ".png"), captured.image);
}

}  // namespace sonnarius::gui::testing
