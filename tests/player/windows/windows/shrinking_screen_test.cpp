// The player's windows when the screen shrinks while they are open (ctest runs this suite alone on a
// nested screen of 1600 x 1200 that RandR makes 800 x 600): the main window, a tool window and a
// file dialog open at that moment all come inside the smaller screen's work area, judged from the X
// server. The main window stayed at 1198 x 975 at (201, 120), its lower half off the screen. When the
// screen grows again, a window the shrinking cut gets its size back: the tuning window, of a fixed
// size, kept its cut size (its least and most size 783 x 579). A tool window hidden meanwhile comes
// inside the screen as it is when it is shown again.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/window_capture.h"
#include "player/windows/combinations_window.h"
#include "player/windows/crescendo_window.h"
#include "player/windows/player_window.h"
#include "player/windows/setter_frame.h"
#include "player/windows/tuning_window.h"
#include "player/windows/window_texts.h"
#include "tests/player/windows/windows/tool_windows_fixture.h"
#include "tests/support/gui/screen_faults.h"
#include "tests/support/gui/screen_windows.h"

namespace sonnarius::windows::testing {
namespace {

using namespace std::chrono_literals;

class ShrinkingScreen : public ToolWindows {
protected:
    void SetUp() override {
        if (!gui::testing::setScreenSize(1600, 1200)) {
            ASSERT_FALSE(gui::testing::onNestedScreen()) << "the nested screen refused the size 1600 x 1200";
            GTEST_SKIP() << "runs on a screen RandR can resize (nested_screen.sh)";
        }
        ToolWindows::SetUp();
    }
    ::testing::AssertionResult comesInside(const wxTopLevelWindow& window) {
        std::string seen;
        if (gui::testing::comesInsideWorkArea(window.GetTitle().utf8_string(), seen))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << seen;
    }
};

TEST_F(ShrinkingScreen, TheWindowsAndAnOpenDialogComeInsideTheScreenWhenItShrinks) {
    wxCommandEvent tuningButton(wxEVT_BUTTON, kTuningButtonId);
    frame->GetEventHandler()->ProcessEvent(tuningButton);
    ASSERT_NE(frame->tuningWindow(), nullptr);
    ASSERT_TRUE(comesInside(*frame));
    ASSERT_TRUE(comesInside(*frame->tuningWindow()));
    const wxSize tuningSize = frame->tuningWindow()->GetSize(), tuningLeast = frame->tuningWindow()->GetMinSize();

    // The screen shrinks while the setter's file dialog is open.
    DialogPrompter dialogs;
    SetterSession session(rig.setter, dialogs);
    session.setProfileFolder(work.path());
    bool shrunk = false;
    const gui::testing::DialogInArea seen = gui::testing::dialogInWorkArea(
        gui::testing::titledOnceTheScreenShrinks(kSetterLoadTitle, 800, 600, shrunk),
        [&] { session.loadInteractive(); }, [&] { dialogs.dismissOpen(); });
    ASSERT_TRUE(shrunk) << "the screen did not shrink";
    EXPECT_TRUE(seen.inside() && seen.drawn) << seen.describe();
    EXPECT_TRUE(comesInside(*frame));
    EXPECT_TRUE(comesInside(*frame->tuningWindow()));
    TuningWindow& tuning = *frame->tuningWindow();
    EXPECT_LT(tuning.GetSize().GetHeight(), tuningSize.GetHeight()) << "the shrinking did not cut the tuning window";

    // The screen grows back: the cut is undone, the window inside the screen as the X server shows it.
    ASSERT_TRUE(gui::testing::setScreenSize(1600, 1200));
    EXPECT_TRUE(gui::testing::runEventsUntil([&] { return tuning.GetSize() == tuningSize; }, 2min))
        << "the tuning window stayed " << tuning.GetSize().GetWidth() << " x " << tuning.GetSize().GetHeight()
        << ", not " << tuningSize.GetWidth() << " x " << tuningSize.GetHeight();
    EXPECT_TRUE(comesInside(tuning));
    EXPECT_EQ(tuning.GetMinSize(), tuningLeast) << "its least size stayed cut";
}

// The setter and the free and fixed combinations, hidden with Escape on the large screen and shown
// again once it had shrunk, came back at their old size and place past the screen (the setter
// 800 x 413 at (400, 403), the combinations 1028 x 759 at (286, 230)), and at their first places,
// not where the person had moved them. Every tool window that hides is shown again through one
// path: fitted to the screen as it is then, from where the person left it.
TEST_F(ShrinkingScreen, ToolWindowsShownAgainComeInsideTheScreenWhereThePersonLeftThem) {
    struct Case {
        const char* name;
        int button;
        std::function<wxTopLevelWindow*()> window;
    };
    const Case cases[] = {
        {"setter", kSetterButtonId, [&]() -> wxTopLevelWindow* { return frame->setterFrame(); }},
        {"crescendo", kCrescendoButtonId, [&]() -> wxTopLevelWindow* { return frame->crescendoWindow(); }},
        {"combinations", kCombinationsButtonId, [&]() -> wxTopLevelWindow* { return frame->combinationsWindow(); }},
    };
    const auto show = [&](const Case& c) -> wxTopLevelWindow* {
        wxCommandEvent event(wxEVT_BUTTON, c.button);
        frame->GetEventHandler()->ProcessEvent(event);
        wxTopLevelWindow* window = c.window();
        if (window == nullptr || !gui::testing::runEventsUntilOnScreen(*window)) return nullptr;
        return window;
    };
    const auto hideWithEscape = [&](wxTopLevelWindow& window) {
        return gui::testing::activate(window) && gui::testing::typeKey(WXK_ESCAPE) &&
               gui::testing::runEventsUntil([&] { return !window.IsShown(); }, 2min);
    };
    const auto framedNow = [](wxTopLevelWindow& window) {
        return gui::testing::framedWindowWithId(gui::topLevelId(window)).value_or(gui::testing::ScreenRect{});
    };
    const gui::testing::ScreenRect large = gui::testing::workAreaOnScreen();
    const wxSize mainSize = frame->GetSize();
    std::vector<gui::testing::ScreenRect> left;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wxTopLevelWindow* window = show(c);
        ASSERT_NE(window, nullptr) << "it did not open";
        ASSERT_TRUE(comesInside(*window));
        // The person drags it to the bottom right of the large screen.
        const gui::testing::ScreenRect opened = framedNow(*window);
        const int x = large.x + large.width - opened.width - 40, y = large.y + large.height - opened.height - 40;
        ASSERT_TRUE(gui::testing::moveAsAPerson(gui::topLevelId(*window), x, y));
        ASSERT_TRUE(gui::testing::runEventsUntil(
            [&] {
                const gui::testing::ScreenRect at = framedNow(*window);
                return at.x == x && at.y == y;
            },
            2min))
            << "the window manager did not move it to " << x << "," << y << ": " << gui::testing::describe(framedNow(*window));
        left.push_back(framedNow(*window));
        ASSERT_TRUE(hideWithEscape(*window)) << "Escape did not hide it";
        // Shown again on the same screen: where the person left it.
        window = show(c);
        ASSERT_NE(window, nullptr) << "it did not open again";
        EXPECT_TRUE(gui::testing::runEventsUntil(
            [&] {
                const gui::testing::ScreenRect at = framedNow(*window);
                return at.x == left.back().x && at.y == left.back().y;
            },
            2min))
            << "shown again at " << gui::testing::describe(framedNow(*window)) << ", left at "
            << gui::testing::describe(left.back());
        ASSERT_TRUE(hideWithEscape(*window)) << "Escape did not hide it again";
    }
    // The screen shrinks while they are hidden: each comes inside it, moved from where the person left
    // it as little as it takes (cut to it where larger), so flush with its right and bottom edges.
    ASSERT_TRUE(gui::testing::setScreenSize(800, 600));
    ASSERT_TRUE(gui::testing::runEventsUntil([] { return gui::testing::workAreaOnScreen().width == 800; }, 2min))
        << "the window manager kept the larger work area";
    const gui::testing::ScreenRect small = gui::testing::workAreaOnScreen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wxTopLevelWindow* window = show(c);
        ASSERT_NE(window, nullptr) << "it did not open on the small screen";
        EXPECT_TRUE(comesInside(*window));
        const gui::testing::ScreenRect at = framedNow(*window);
        EXPECT_EQ(at.x + at.width, small.x + small.width) << gui::testing::describe(at);
        EXPECT_EQ(at.y + at.height, small.y + small.height) << gui::testing::describe(at);
        ASSERT_TRUE(hideWithEscape(*window)) << "Escape did not hide it on the small screen";
    }
    // The screen grows back, and shrinks again: the main window, which the fit moved and cut, gets
    // its size back and comes inside again each time (it stayed cut: the toolkit held its client's
    // place for the window's, which the fit took for a request of the program's still on its way).
    for (int cycle = 1; cycle <= 2; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        ASSERT_TRUE(gui::testing::setScreenSize(1600, 1200));
        EXPECT_TRUE(gui::testing::runEventsUntil([&] { return frame->GetSize() == mainSize; }, 2min))
            << "the main window stayed " << frame->GetSize().x << " x " << frame->GetSize().y << ", not " << mainSize.x
            << " x " << mainSize.y;
        ASSERT_TRUE(gui::testing::setScreenSize(800, 600));
        EXPECT_TRUE(comesInside(*frame));
    }
}

}  // namespace
}  // namespace sonnarius::windows::testing
