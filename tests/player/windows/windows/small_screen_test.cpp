// Every window of the player on an 800 x 600 screen (ctest runs this suite alone under a virtual
// screen of that size): each opens inside the screen's work area, none of its controls overlap or
// lie outside what it shows or scrolls to, and what a user looks for is painted inside the screen:
// the stops of the register panel, the keyboards once scrolled to, each window's bottom buttons and
// status line.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/display.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>

#include <chrono>
#include <set>
#include <string>

#include "gui/window_capture.h"
#include "player/settings/player_settings.h"
#include "player/windows/calibration_window.h"
#include "player/windows/player_window.h"
#include "player/windows/toggle_button.h"
#include "player/windows/tuning_window.h"
#include "player/windows/voicing_window.h"
#include "tests/player/windows/windows/tool_windows_fixture.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/gui/artefacts.h"
#include "tests/support/gui/event_loop.h"
#include "tests/support/windows/aids_fixture.h"
#include "tests/support/windows/setter_fixture.h"

namespace sonnarius::windows::testing {
namespace {

using namespace std::chrono_literals;

wxRect workArea() { return wxDisplay(0u).GetClientArea(); }

// Where a child lies on the screen.
wxRect onScreen(const wxWindow& w) { return wxRect(w.GetScreenPosition(), w.GetSize()); }

// What is wrong with the shown children of `parent` as a person sees them: two that overlap, one
// outside the parent, a button or box whose label is wider than it.
std::vector<std::string> childFaults(wxWindow& parent) {
    std::vector<std::string> faults;
    std::vector<wxWindow*> shown;
    for (wxWindow* child : parent.GetChildren())
        if (child->IsShown()) shown.push_back(child);
    const wxRect inside(parent.GetClientSize());
    const auto name = [](const wxWindow* w) {
        const wxRect r = w->GetRect();
        return wxString(w->GetClassInfo()->GetClassName()).utf8_string() + " \"" + w->GetLabel().utf8_string() + "\" at " +
               std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
               std::to_string(r.height);
    };
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const wxRect r = shown[i]->GetRect();
        if (!inside.Contains(r)) faults.push_back(name(shown[i]) + " lies outside " + std::to_string(inside.width) + "x" +
                                                  std::to_string(inside.height));
        // A label needs its text's width and a few pixels of edge (a box also its indicator).
        const bool box = dynamic_cast<wxCheckBox*>(shown[i]) != nullptr || dynamic_cast<wxRadioButton*>(shown[i]) != nullptr;
        if (box || dynamic_cast<wxButton*>(shown[i]) != nullptr) {
            const int text = shown[i]->GetTextExtent(shown[i]->GetLabel()).GetWidth();
            if (text + (box ? 24 : 8) > r.width) faults.push_back(name(shown[i]) + ": its label is cut");
        }
        for (std::size_t j = i + 1; j < shown.size(); ++j)
            if (r.Intersects(shown[j]->GetRect())) faults.push_back(name(shown[i]) + " overlaps " + name(shown[j]));
    }
    return faults;
}

std::string describe(const std::vector<std::string>& faults) {
    std::string text;
    for (const std::string& f : faults) text += "\n  " + f;
    return text;
}

// Whether the capture shows anything but one colour inside `area` (the frame's client coordinates):
// a painted control has a text or an edge.
bool painted(const gui::Pixels& image, const wxRect& area) {
    std::set<std::uint32_t> colours;
    for (int y = std::max(area.y, 0); y < std::min(area.GetBottom() + 1, image.height); ++y)
        for (int x = std::max(area.x, 0); x < std::min(area.GetRight() + 1, image.width); ++x) colours.insert(image.at(x, y));
    return colours.size() > 1;
}

// `child` (a control of `frame`) scrolled into view, lying on the screen and painted there.
void expectShownOnScreen(wxTopLevelWindow& frame, ScrollingContent* viewport, wxWindow& child) {
    if (viewport != nullptr) {
        viewport->bringIntoView(child);
        // The toolkit moves the content on its next layout pass.
        const wxRect view(viewport->GetScreenPosition(), viewport->GetClientSize());
        EXPECT_TRUE(gui::testing::runEventsUntil([&] { return view.Contains(onScreen(child)); }, 2min))
            << "the control was not scrolled into view";
    }
    const wxRect screen = onScreen(child);
    EXPECT_TRUE(workArea().Contains(screen)) << child.GetLabel().utf8_string() << " at " << screen.x << "," << screen.y;
    const gui::Pixels image = gui::captureWindow(frame).image;
    const wxRect inFrame(frame.ScreenToClient(screen.GetPosition()), screen.GetSize());
    EXPECT_TRUE(wxRect(0, 0, image.width, image.height).Contains(inFrame)) << child.GetLabel().utf8_string();
    EXPECT_TRUE(painted(image, inFrame)) << child.GetLabel().utf8_string();
}

// The scrolling holder a window's content lies in (its first child).
ScrollingContent* viewportOf(wxWindow& window) { return dynamic_cast<ScrollingContent*>(window.GetChildren().front()); }

// The lowest shown control of a panel (the bottom buttons or the status line).
wxWindow* lowest(wxWindow& panel) {
    wxWindow* low = nullptr;
    for (wxWindow* child : panel.GetChildren())
        if (child->IsShown() && (low == nullptr || child->GetRect().GetBottom() > low->GetRect().GetBottom())) low = child;
    return low;
}

class SmallScreenWindows : public ToolWindows {
protected:
    void SetUp() override {
        const wxRect area = workArea();
        if (area.width > 800 || area.height > 600) GTEST_SKIP() << "runs on a screen of 800 x 600";
        ToolWindows::SetUp();
    }
    void click(int id) {
        wxCommandEvent event(wxEVT_BUTTON, id);
        frame->GetEventHandler()->ProcessEvent(event);
        gui::testing::runPendingEvents();
    }
    // A tool window: in the work area, its controls sound, its lowest control shown and painted.
    void expectFits(wxTopLevelWindow& window, wxWindow& content, ScrollingContent* viewport, const char* name) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(gui::testing::runEventsUntilOnScreen(window));
        // Placed again once the window manager has framed it.
        EXPECT_TRUE(gui::testing::runEventsUntil([&] { return workArea().Contains(window.GetRect()); }, 2min))
            << "the window did not come within the work area";
        EXPECT_TRUE(workArea().Contains(window.GetRect()))
            << window.GetRect().x << "," << window.GetRect().y << " " << window.GetRect().width << "x" << window.GetRect().height;
        const std::vector<std::string> faults = childFaults(content);
        EXPECT_TRUE(faults.empty()) << describe(faults);
        wxWindow* low = lowest(content);
        ASSERT_NE(low, nullptr);
        expectShownOnScreen(window, viewport, *low);
        EXPECT_EQ(gui::testing::saveScreenshot(window, "small-screen", name), "");
    }
};

TEST_F(SmallScreenWindows, TheMainWindowFitsTheScreenShowsItsStopsAndScrollsToItsKeyboards) {
    EXPECT_TRUE(workArea().Contains(frame->GetRect())) << frame->GetRect().width << "x" << frame->GetRect().height;
    const std::vector<std::string> faults = childFaults(frame->canvas());
    EXPECT_TRUE(faults.empty()) << describe(faults);
    // The panel shows stops before any scrolling: their off face is painted on the screen.
    ToggleButton* first = frame->registerButton(0);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->IsShown());
    const gui::Pixels image = gui::captureWindow(*frame).image;
    const wxPoint at = frame->ScreenToClient(first->GetScreenPosition());
    ASSERT_TRUE(wxRect(0, 0, image.width, image.height).Contains(wxRect(at, first->GetSize())));
    const wxColour face(kOffFace);
    EXPECT_EQ(image.at(at.x + 3, at.y + 3), (std::uint32_t{face.Red()} << 16) | (face.Green() << 8) | face.Blue());
    for (std::size_t b = 0; b < kCommandButtons; ++b)
        if (frame->commandButton(b)->IsShown()) expectShownOnScreen(*frame, nullptr, *frame->commandButton(b));
    EXPECT_EQ(gui::testing::saveScreenshot(*frame, "small-screen", "main-window"), "");

    // The window is shorter than everything: scrolled to the end, the lowest keyboard is painted.
    ASSERT_TRUE(frame->viewport().scrolls());
    ScrollingContent& view = frame->viewport();
    view.scrollTo(0, 1 << 20);
    ASSERT_GT(view.origin().y, 0);
    // The toolkit moves the canvas on its next layout pass.
    ASSERT_TRUE(gui::testing::runEventsUntil(
        [&] { return frame->canvas().GetScreenPosition().y == view.GetScreenPosition().y - view.origin().y; }, 2min));
    const KeyboardInfo& pedal = frame->layout().keyboards.back();
    const wxPoint keys = frame->ScreenToClient(frame->canvas().ClientToScreen(wxPoint(pedal.rect.left, pedal.rect.top)));
    const gui::Pixels scrolled = gui::captureWindow(*frame).image;
    ASSERT_TRUE(wxRect(0, 0, scrolled.width, scrolled.height).Contains(wxRect(keys, wxSize(pedal.rect.width(), pedal.rect.height()))));
    EXPECT_EQ(scrolled.at(keys.x + 3, keys.y + pedal.rect.height() - 3), 0xF8F8F3u);  // a white key's face
    EXPECT_EQ(gui::testing::saveScreenshot(*frame, "small-screen", "main-window-scrolled"), "");
}

TEST_F(SmallScreenWindows, EveryToolWindowOpensInsideTheScreenWithItsLowestControlShown) {
    click(kSetterButtonId);
    ASSERT_NE(frame->setterFrame(), nullptr);
    ScrollingContent* setterView = viewportOf(*frame->setterFrame());
    ASSERT_NE(setterView, nullptr);
    EXPECT_FALSE(setterView->scrolls());
    expectFits(*frame->setterFrame(), setterView->content(), setterView, "setter");

    click(kCrescendoButtonId);
    CrescendoWindow* stages = frame->crescendoWindow();
    ASSERT_NE(stages, nullptr);
    expectFits(*stages, stages->panel(), &stages->viewport(), "crescendo");
    expectShownOnScreen(*stages, &stages->viewport(), *stages->panel().FindWindow(kCrescendoNextId));

    click(kCombinationsButtonId);
    CombinationsWindow* programs = frame->combinationsWindow();
    ASSERT_NE(programs, nullptr);
    expectFits(*programs, programs->panel(), &programs->viewport(), "combinations");
    expectShownOnScreen(*programs, &programs->viewport(), *programs->panel().FindWindow(kCombinationsNextId));

    click(kTuningButtonId);
    TuningWindow* tuning = frame->tuningWindow();
    ASSERT_NE(tuning, nullptr);
    ScrollingContent* tuningView = viewportOf(*tuning);
    ASSERT_NE(tuningView, nullptr);
    EXPECT_TRUE(tuningView->scrolls());  // 773 pixels of controls on a screen 600 high
    expectFits(*tuning, tuningView->content(), tuningView, "tuning");
    tuning->openCustomTemperamentWindow();
    CustomTemperamentWindow* form = tuning->customWindow();
    ASSERT_NE(form, nullptr);
    ScrollingContent* formView = viewportOf(*form);
    ASSERT_NE(formView, nullptr);
    EXPECT_FALSE(formView->scrolls());
    expectFits(*form, formView->content(), formView, "custom-temperament");

    click(kVoicingButtonId);
    VoicingWindow* voicing = frame->voicingWindow();
    ASSERT_NE(voicing, nullptr);
    ScrollingContent* voicingView = viewportOf(*voicing);
    ASSERT_NE(voicingView, nullptr);
    EXPECT_FALSE(voicingView->scrolls());
    expectFits(*voicing, voicingView->content(), voicingView, "voicing");
    voicing->grid().leftDown(20, kGridHeaderHeight + 5, false);
    voicing->grid().leftUp();
    wxCommandEvent details(wxEVT_BUTTON, kFilterDetailsId);
    voicing->GetEventHandler()->ProcessEvent(details);
    FilterWindow* filters = voicing->filterWindow();
    ASSERT_NE(filters, nullptr);
    ScrollingContent* filterView = viewportOf(*filters);
    ASSERT_NE(filterView, nullptr);
    expectFits(*filters, filterView->content(), filterView, "voicing-filters");
}

TEST_F(SmallScreenWindows, TheCalibrationWindowOpensInsideTheScreen) {
    auto* window = new CalibrationWindow([] { return std::optional<measure::AcousticView>(); },
                                         [](measure::AcousticCommand) { return true; });
    ScrollingContent* view = viewportOf(*window);
    ASSERT_NE(view, nullptr);
    expectFits(*window, view->content(), view, "calibration");
    delete window;
}

}  // namespace
}  // namespace sonnarius::windows::testing
