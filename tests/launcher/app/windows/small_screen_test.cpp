// The launcher's window on an 800 × 600 screen (run apart, on a virtual screen of that size): the
// window, every page's buttons and their texts lie on the work area, in German and English. The
// window used to open at 760 × 640 with only the top 6 pixels of its buttons on the screen.
#include <gtest/gtest.h>
#include <wx/display.h>
#include <wx/scrolwin.h>

#include "tests/launcher/app/windows/wizard_fixture.h"
#include "tests/support/gui/artefacts.h"

namespace {

namespace app = sonnarius::app;
using app::Control;
using app::testing::Wizard;
using sonnarius::gui::testing::runEventsUntil;

TEST(LauncherSmallScreen, EveryPageAndItsButtonsLieOnTheWorkArea) {
    const wxRect area = wxDisplay(0u).GetClientArea();
    if (area.width > 800 || area.height > 600) GTEST_SKIP() << "needs a screen of 800 x 600";
    for (const std::int32_t lang : {0, 1}) {
        SCOPED_TRACE(lang);
        Wizard w(true, 1000.0);
        w.state.language = lang;
        auto& frame = w.open();
        const auto check = [&](const char* name) {
            SCOPED_TRACE(name);
            // The display server applies the size when it gets to it.
            EXPECT_TRUE(runEventsUntil([&] { return area.Contains(frame.GetScreenRect()); }, std::chrono::minutes(2)))
                << "the window did not come within the work area";
            EXPECT_TRUE(area.Contains(frame.GetScreenRect())) << "the window";
            const wxRect client(frame.GetClientAreaOrigin() + frame.GetScreenPosition(), frame.GetClientSize());
            for (int i = static_cast<int>(Control::Button200); i <= static_cast<int>(Control::Button203); ++i) {
                wxWindow* button = frame.control(static_cast<Control>(i));
                if (!button->IsShown()) continue;
                EXPECT_TRUE(area.Contains(button->GetScreenRect())) << "button " << i;
            }
            // The page's content: within the window's width; what lies below the view scrolls.
            for (int i = 0; i < static_cast<int>(Control::Button200); ++i) {
                wxWindow* c = frame.control(static_cast<Control>(i));
                if (!c->IsShown() || c->GetSize().y == 0) continue;
                EXPECT_LE(c->GetScreenRect().GetRight(), area.GetRight()) << "control " << i;
                EXPECT_GE(c->GetScreenRect().GetLeft(), area.GetLeft()) << "control " << i;
            }
            EXPECT_EQ(sonnarius::gui::testing::saveScreenshot(frame, "launcher-small-screen",
                                                              std::string(name) + (lang == 0 ? "-de" : "-en")),
                      "");
        };
        check("welcome");
        frame.command(200);
        ASSERT_EQ(w.state.page, app::kSetupPage);
        check("setup");
        frame.command(200);
        ASSERT_EQ(w.state.page, app::kRunningPage);
        check("running");
        ASSERT_TRUE(w.waitForPage(app::kResultPage));
        check("result");
    }
}

}  // namespace
