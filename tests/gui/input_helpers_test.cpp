// The window tests' input and size helpers (tests/support/gui/event_loop.h) return only once what
// they gave has been taken: a test reads the result straight after, with no events run between.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "gui/top_level.h"
#include "gui/window_capture.h"
#include "tests/support/gui/event_loop.h"
#include "tests/support/gui/screen_windows.h"
#include "tests/support/gui/window_manager.h"

namespace {

namespace testing = sonnarius::gui::testing;
using Frame = sonnarius::gui::TopLevel<wxFrame>;

std::string text(wxSize size) { return std::to_string(size.x) + "x" + std::to_string(size.y); }

// A shown window of two buttons and a field, each counting what it took.
struct Window {
    Frame* frame = new Frame(nullptr, wxID_ANY, "Input helpers", wxDefaultPosition, wxSize(420, 240));
    wxPanel* panel = new wxPanel(frame);
    wxButton* left = new wxButton(panel, wxID_ANY, "Left");
    wxButton* right = new wxButton(panel, wxID_ANY, "Right");
    wxTextCtrl* field = new wxTextCtrl(panel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    int leftPresses = 0, rightPresses = 0, enters = 0;

    Window() {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(left, 0, wxALL, 10);
        row->Add(right, 0, wxALL, 10);
        row->Add(field, 1, wxALL, 10);
        panel->SetSizer(row);
        left->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ++leftPresses; });
        right->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ++rightPresses; });
        field->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { ++enters; });
        frame->Show();
    }
    ~Window() {
        frame->Destroy();
        testing::runPendingEvents();
    }
};

TEST(InputHelpers, AClickHasBeenTakenWhenTheHelperReturns) {
    Window w;
    // Alternating, as a person goes from one button to the other: each press counted at once.
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(testing::clickWithMouse(*w.left)) << "Left did not take the click";
        EXPECT_EQ(w.leftPresses, round);
        EXPECT_EQ(w.rightPresses, round - 1);
        ASSERT_TRUE(testing::clickWithMouse(*w.right)) << "Right did not take the click";
        EXPECT_EQ(w.rightPresses, round);
    }
    // A double click is two presses of the button, both taken on return.
    ASSERT_TRUE(testing::doubleClickWithMouse(*w.left)) << "Left did not take the double click";
    EXPECT_EQ(w.leftPresses, 5);
}

TEST(InputHelpers, AKeyHasBeenTakenWhenTheHelperReturns) {
    Window w;
    ASSERT_TRUE(testing::activate(*w.frame)) << "the window did not get the keyboard";
    w.field->SetFocus();
    ASSERT_TRUE(testing::runEventsUntil([&] { return w.field->HasFocus(); }, std::chrono::minutes(2)))
        << "the field did not get the focus";
    for (int enters = 1; enters <= 3; ++enters) {
        ASSERT_TRUE(testing::typeKey(WXK_RETURN)) << "the field did not take Enter";
        EXPECT_EQ(w.enters, enters);
    }
}

// The X server shows the window at the size asked for, and the toolkit has laid it out there, when
// the helper returns; back and forth, so that a late answer to the size before would be seen.
TEST(InputHelpers, AResizeHasBeenAnsweredWhenTheHelperReturns) {
    Window w;
    for (const wxSize size : {wxSize(400, 300), wxSize(640, 420), wxSize(400, 300), wxSize(700, 200)}) {
        SCOPED_TRACE(text(size));
        ASSERT_TRUE(testing::resizeOnScreen(*w.frame, size)) << "the window manager did not answer";
        const std::optional<testing::ScreenRect> shown = testing::serverRectOf(sonnarius::gui::topLevelId(*w.frame));
        ASSERT_TRUE(shown.has_value());
        const double scale = w.frame->GetContentScaleFactor();
        EXPECT_EQ(text(wxSize(shown->width, shown->height)),
                  text(wxSize(static_cast<int>(size.x * scale), static_cast<int>(size.y * scale))))
            << "the size the X server shows";
        EXPECT_EQ(text(w.frame->GetClientSize()), text(size));
        EXPECT_EQ(text(w.panel->GetSize()), text(size)) << "the content is laid out at the size shown";
    }
}

// Under a window manager that answers late (held, then let go by a timer once the helper waits):
// the click it holds back (it takes each click first, to give the keyboard) and the size it has
// not yet given are waited for.
TEST(InputHelpers, TheHelpersWaitForAWindowManagerThatAnswersLate) {
    Window w;
    ASSERT_TRUE(testing::runEventsUntilOnScreen(*w.frame)) << "the window did not come on the screen";
    const auto shownSize = [&] {
        const auto shown = testing::serverRectOf(sonnarius::gui::topLevelId(*w.frame));
        const double scale = w.frame->GetContentScaleFactor();
        return shown
                   ? wxSize(static_cast<int>(shown->width / scale + 0.5), static_cast<int>(shown->height / scale + 0.5))
                   : wxSize();
    };
    const struct {
        const char* what;
        std::function<bool()> give;
        std::function<bool()> taken;
    } cases[] = {
        {"a click", [&] { return testing::clickWithMouse(*w.left); }, [&] { return w.leftPresses == 1; }},
        {"a resize", [&] { return testing::resizeOnScreen(*w.frame, wxSize(600, 380)); },
         [&] { return shownSize() == wxSize(600, 380) && w.panel->GetSize() == wxSize(600, 380); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::HeldWindowManager held;
        if (!held.held()) GTEST_SKIP() << "this program started no window manager";
        wxTimer letGo;
        letGo.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { held.letGo(); });
        letGo.StartOnce(1000);
        ASSERT_TRUE(c.give()) << "not taken within minutes";
        EXPECT_TRUE(c.taken()) << "the helper returned before it was taken";
    }
}

}  // namespace
