// The acoustic calibration window on a virtual display: its place, texts and buttons, the answers
// its buttons and its title bar post, and its host showing it once a calibration is attached.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/stattext.h>

#include <chrono>
#include <optional>
#include <vector>

#include "common/realtime.h"
#include "player/windows/calibration_layout.h"
#include "player/windows/calibration_window.h"
#include "tests/support/gui/artefacts.h"
#include "tests/support/gui/event_loop.h"

namespace sonnarius::windows::testing {
namespace {

using namespace std::chrono_literals;
using measure::AcousticCommand;

void press(wxButton& button) {
    wxCommandEvent event(wxEVT_BUTTON, button.GetId());
    event.SetEventObject(&button);
    button.GetEventHandler()->ProcessEvent(event);
}

wxString shown(const measure::AcousticView& view) {
    wxString text = wxString::FromUTF8(calibrationStatusText(view));
    text.Replace("\r\n", "\n");
    return text;
}

class CalibrationWindowTest : public ::testing::Test {
protected:
    measure::AcousticView view;
    std::vector<AcousticCommand> posted;
    CalibrationWindow* window = nullptr;

    void TearDown() override { delete window; }
    void open() {
        window = new CalibrationWindow([this] { return std::optional<measure::AcousticView>(view); },
                                       [this](AcousticCommand c) {
                                           posted.push_back(c);
                                           return true;
                                       });
        ASSERT_TRUE(gui::testing::runEventsUntil([&] { return window->IsShownOnScreen(); }, 2min));
    }
};

TEST_F(CalibrationWindowTest, ShowsTheStatusAndFourButtonsWhereTheyBelong) {
    view = {0, 0, 500, 0, false};
    open();
    EXPECT_EQ(window->GetTitle().ToStdString(wxConvUTF8), kCalibrationTitle);
    // Placed again once the window manager has framed it, which may come after it shows.
    EXPECT_TRUE(gui::testing::runEventsUntil([&] { return window->GetPosition() == wxPoint(20, 20); }, 2min))
        << window->GetPosition().x << "," << window->GetPosition().y;
    EXPECT_TRUE(window->HasFlag(wxSTAY_ON_TOP));
    EXPECT_FALSE(window->HasFlag(wxRESIZE_BORDER));
    EXPECT_EQ(window->status().GetLabel(), shown(view));
    EXPECT_EQ(window->status().GetPosition(), wxPoint(16, 16));
    EXPECT_TRUE(window->status().GetFont().GetWeight() == wxFONTWEIGHT_BOLD);
    for (const CalibrationButton& b : kCalibrationButtons) {
        wxButton& button = window->button(b.command);
        EXPECT_EQ(button.GetLabel().ToStdString(wxConvUTF8), b.label);
        EXPECT_EQ(button.GetRect(), wxRect(b.area.left, b.area.top, b.area.width(), b.area.height())) << b.label;
        EXPECT_EQ(button.GetId(), static_cast<int>(b.command));
    }
    EXPECT_TRUE(window->button(AcousticCommand::start).IsEnabled());
    EXPECT_FALSE(window->button(AcousticCommand::dropout).IsEnabled());
    EXPECT_EQ(gui::testing::saveScreenshot(*window, "calibration_window", "ready"), "");

    // The refresh reads the test anew.
    view = {2, 1480, 1400, 1, false};
    window->refreshStatus();
    EXPECT_EQ(window->status().GetLabel(), shown(view));
    EXPECT_FALSE(window->button(AcousticCommand::start).IsEnabled());
    EXPECT_TRUE(window->button(AcousticCommand::clean).IsEnabled());
    EXPECT_TRUE(window->button(AcousticCommand::abort).IsEnabled());
}

TEST_F(CalibrationWindowTest, ButtonsPostTheirAnswersAndClosingAbortsButKeepsTheWindow) {
    open();
    for (const CalibrationButton& b : kCalibrationButtons) press(window->button(b.command));
    EXPECT_EQ(posted, (std::vector<AcousticCommand>{AcousticCommand::start, AcousticCommand::dropout,
                                                    AcousticCommand::clean, AcousticCommand::abort}));
    posted.clear();
    {
        // Beside the main window a close is vetoed.
        wxFrame main(nullptr, wxID_ANY, "main");
        EXPECT_FALSE(window->Close());
        EXPECT_EQ(posted, std::vector<AcousticCommand>{AcousticCommand::abort});
        EXPECT_TRUE(window->IsShown());
    }
    // Without it (the program ends) the window goes, as the toolkit asks when the last window goes.
    EXPECT_FALSE(window->ShouldPreventAppExit());
    posted.clear();
    EXPECT_TRUE(window->Close());
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(wxPendingDelete.Member(window));
    // Gone before the fixture: its status timer reads the fixture's view, and on a loaded machine the
    // idle deletion can come only during the next test.
    wxPendingDelete.DeleteObject(window);
    delete window;
    window = nullptr;
}

// The host shows the window once the worker attaches a calibration; a click then reaches the test
// on the next block and the load's steering follows it.
TEST(CalibrationHost, ShowsTheWindowForAnAttachedCalibrationAndItsClicksSteerTheLoad) {
    measure::LoadSteering steering;
    measure::AcousticCalibration calibration(measure::ReferenceLoad::random, steering);
    CalibrationHost host;
    host.check();
    EXPECT_EQ(host.window(), nullptr);
    host.link().attach(calibration);
    host.check();
    ASSERT_NE(host.window(), nullptr);
    ASSERT_TRUE(gui::testing::runEventsUntil([&] { return host.window()->IsShownOnScreen(); }, 2min));
    const auto block = [&](std::uint32_t voices) {
        const RealtimeSection section;
        calibration.beforeLoad(voices, 0);
        calibration.afterLoad(0.005, voices);
    };

    press(host.window()->button(AcousticCommand::start));
    block(0);
    EXPECT_TRUE(steering.active.load());
    press(host.window()->button(AcousticCommand::dropout));
    block(250);
    EXPECT_EQ(steering.target.load(), 400u);
    host.window()->refreshStatus();
    EXPECT_EQ(host.window()->status().GetLabel(), shown({2, 250, 400, 0, false}));
    EXPECT_TRUE(host.window()->button(AcousticCommand::clean).IsEnabled());

    // A click before the last was taken is lost, as in the mailbox.
    press(host.window()->button(AcousticCommand::clean));
    press(host.window()->button(AcousticCommand::abort));
    block(240);
    EXPECT_EQ(calibration.view().state, 7u);
    EXPECT_EQ(steering.target.load(), 240u);

    // After the worker lets go the window keeps the last state, and clicks go nowhere.
    host.link().detach();
    press(host.window()->button(AcousticCommand::abort));
    block(240);
    EXPECT_EQ(calibration.view().state, 7u);
    host.window()->refreshStatus();
    EXPECT_EQ(host.window()->status().GetLabel(), shown({7, 240, 240, 0, false}));
}

}  // namespace
}  // namespace sonnarius::windows::testing
