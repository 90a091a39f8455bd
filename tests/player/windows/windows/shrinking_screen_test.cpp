// The player's windows when the screen shrinks while they are open (ctest runs this suite alone on a
// nested screen of 1600 x 1200 that RandR makes 800 x 600): the main window, a tool window and a
// file dialog open at that moment all come inside the smaller screen's work area, judged from the X
// server. The main window stayed at 1198 x 975 at (201, 120), its lower half off the screen. When the
// screen grows again, a window the shrinking cut gets its size back: the tuning window, of a fixed
// size, kept its cut size (its least and most size 783 x 579).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "player/windows/player_window.h"
#include "player/windows/tuning_window.h"
#include "player/windows/window_texts.h"
#include "tests/player/windows/windows/tool_windows_fixture.h"
#include "tests/support/gui/screen_faults.h"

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

}  // namespace
}  // namespace sonnarius::windows::testing
