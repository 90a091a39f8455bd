// The main of every window test program: makes sure a window manager manages the display the test
// runs under (ctest starts the program under xvfb-run, with none), starts the toolkit on it, runs
// the tests on the main thread, and ends the toolkit and the window manager it started.
// A run apart under a desktop font of its own (SONNARIUS_TEST_DESKTOP_FONT, "DejaVu Sans 16") gives
// the desktop library that font as a person's desktop does: in gtk-3.0/settings.ini of the user's
// configuration folder, read as the toolkit starts.
#include <gtest/gtest.h>

#include <wx/settings.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "gui/toolkit.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/gui/desktop_call.h"
#include "tests/support/gui/window_manager.h"

namespace {

// The desktop's settings with `font` as its font, in a configuration folder made for them.
void giveDesktopFont(const sonnarius::fixtures::TempFolder& folder, const std::string& font) {
    std::filesystem::create_directories(folder.path() / "gtk-3.0");
    sonnarius::fixtures::writeWholeFile(folder.path() / "gtk-3.0" / "settings.ini",
                                        "[Settings]\ngtk-font-name = " + font + "\n");
    ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const sonnarius::gui::testing::WindowManager manager;
    if (!manager.error().empty()) {
        std::fprintf(stderr, "window tests: no window manager: %s\n", manager.error().c_str());
        return 1;
    }
    const char* font = std::getenv("SONNARIUS_TEST_DESKTOP_FONT");
    std::optional<sonnarius::fixtures::TempFolder> desktopSettings;
    if (font != nullptr && *font != '\0') giveDesktopFont(desktopSettings.emplace(), font);
    // In the player's language, which most window tests open; a test of the other language's
    // dialogs switches the toolkit's words itself (gui::useToolkitLanguage).
    sonnarius::gui::Toolkit toolkit("window-tests", sonnarius::gui::WindowLanguage::german);
    if (!toolkit.started()) {
        std::fprintf(stderr, "window tests: %s (run them under xvfb-run -a)\n", toolkit.error().c_str());
        return 1;
    }
    if (desktopSettings) {
        // The desktop library reads its settings once, when they are first asked for: now, while
        // the configuration folder is the one that holds the font (the tests' homes come later).
        const auto settings = sonnarius::gui::testing::desktopCall<void* (*)()>("gtk_settings_get_default");
        if (settings == nullptr || settings() == nullptr) {
            std::fprintf(stderr, "window tests: the desktop library has no settings to take the font '%s'\n", font);
            return 1;
        }
        const std::string shown = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetNativeFontInfoUserDesc().utf8_string();
        std::fprintf(stderr, "window tests: the desktop's font is '%s' (%s asked)\n", shown.c_str(), font);
    }
    return RUN_ALL_TESTS();
}
