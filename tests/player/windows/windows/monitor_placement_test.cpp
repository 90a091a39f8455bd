// On a desktop of two monitors, every window the main window opens is centred on the monitor the
// main window is on, as the X server shows it, frame and all: the crescendo window was centred on
// the whole desktop, across the seam between the monitors, while the launcher opened on one. Runs
// apart, on a nested X server of two screens joined as one desktop.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/player/windows/windows/tool_windows_fixture.h"
#include "tests/support/gui/screen_windows.h"

namespace sonnarius::windows::testing {
namespace {

using namespace std::chrono_literals;
using gui::testing::ScreenRect;

class TwoMonitorPlacement : public ToolWindows {
protected:
    // Whether the window titled `title` comes to lie wholly on `monitor` as the X server shows it.
    ::testing::AssertionResult liesOn(const wxTopLevelWindow& window, const ScreenRect& monitor) {
        const std::string title = window.GetTitle().utf8_string();
        std::optional<ScreenRect> seen;
        if (gui::testing::runEventsUntil(
                [&] {
                    seen = gui::testing::framedWindowTitled(title);
                    return seen && gui::testing::holds(monitor, *seen);
                },
                2min))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << title << " at " << (seen ? gui::testing::describe(*seen) : "nowhere")
                                             << ", not on the monitor " << gui::testing::describe(monitor);
    }
};

TEST_F(TwoMonitorPlacement, EveryWindowOpensOnTheMonitorOfTheMainWindow) {
    // Runs apart on a desktop of two monitors (the suite's ctest run): elsewhere there is one.
    const std::vector<ScreenRect> monitors = gui::testing::joinedScreens();
    if (monitors.size() != 2) GTEST_SKIP() << "not a desktop of two monitors";
    // The main window opens on the first monitor, the primary one.
    ASSERT_TRUE(liesOn(*frame, monitors[0]));
    // Moved to the second, it is followed there.
    const ScreenRect& right = monitors[1];
    frame->SetSize(right.x + 20, right.y + 20, right.width - 80, right.height - 120);
    ASSERT_TRUE(liesOn(*frame, right));

    for (const ButtonWindow& b : kButtonWindows) {
        SCOPED_TRACE(b.name);
        wxTopLevelWindow* opened = open(b);
        ASSERT_NE(opened, nullptr);
        EXPECT_TRUE(liesOn(*opened, right));
        opened->Close();
        gui::testing::runPendingEvents();
    }
}

}  // namespace
}  // namespace sonnarius::windows::testing
