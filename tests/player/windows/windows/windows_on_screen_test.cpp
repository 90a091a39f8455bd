// Every window, box and dialog of the player as the screen shows it under a window manager (ctest
// runs this suite alone on a screen of 800 x 600, one of 1280 x 1024 and one of 1280 x 1024 at
// GDK_SCALE=2): each opened as a person opens it, with the mouse on its button where it has one,
// then judged from the screen's pixels: the window on the screen, every control it shows drawn,
// every button it shows whole. Under a window manager that leaves a same-size configure request
// unanswered (openbox), windows given their outer size before the first show drew nothing shown
// or resized later, though their own buffers held every control.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/display.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "gui/window_capture.h"
#include "player/windows/calibration_window.h"
#include "player/windows/player_window.h"
#include "player/windows/series_banner.h"
#include "player/windows/setter_frame.h"
#include "player/windows/tuning_layout.h"
#include "player/windows/tuning_window.h"
#include "player/windows/voicing_layout.h"
#include "player/windows/voicing_window.h"
#include "tests/player/windows/windows/tool_windows_fixture.h"
#include "tests/support/gui/artefacts.h"
#include "tests/support/gui/event_loop.h"
#include "tests/support/gui/screen_faults.h"

namespace sonnarius::windows::testing {
namespace {

using namespace std::chrono_literals;

class WindowsOnScreen : public ToolWindows {
protected:
    // The window `shown()` gives once a click on `button` has opened it; nothing (with the failure
    // named) when the button's window did not come up, the click did not reach the button or no
    // window opened.
    template <typename Window>
    Window* openWith(wxWindow& button, const std::function<Window*()>& shown) {
        const std::string label = button.GetLabel().utf8_string();
        // A window opened before may cover the button: the person brings its window up first.
        auto* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(&button));
        if (top == nullptr || !gui::testing::activate(*top)) {
            ADD_FAILURE() << "the window of \"" << label << "\" did not get the keyboard";
            return nullptr;
        }
        if (!gui::testing::clickWithMouse(button)) {
            ADD_FAILURE() << "\"" << label << "\" did not take the click";
            return nullptr;
        }
        if (!gui::testing::runEventsUntil([&] { return shown() != nullptr && shown()->IsShown(); }, 2min))
            ADD_FAILURE() << "\"" << label << "\" opened no window";
        return shown();
    }
    void expectWhole(wxTopLevelWindow& window, const std::string& name) {
        SCOPED_TRACE(name);
        const std::vector<std::string> faults = gui::testing::faultsOnScreen(window);
        EXPECT_TRUE(faults.empty()) << gui::testing::describeFaults(faults);
        EXPECT_EQ(gui::testing::saveScreenshot(window, "windows-on-screen", name), "");
    }
    wxButton& command(int id) { return *static_cast<wxButton*>(frame->FindWindow(id)); }
};

TEST_F(WindowsOnScreen, EveryWindowOfThePlayerDrawsItsControlsOnTheScreen) {
    expectWhole(*frame, "main-window");

    const auto open = [&]<typename Window>(int id, Window* (MainFrame::*window)() const) {
        return this->template openWith<Window>(command(id), [&] { return (frame->*window)(); });
    };
    // Each window is closed once judged, as a person closes it before opening the next: on a small
    // screen it covers the main window. A window that opens the next one stays until then.
    struct Case {
        const char* name;
        std::function<wxTopLevelWindow*()> open;
        bool opensTheNext = false;
    };
    const Case cases[] = {
        {"setter", [&] { return open(kSetterButtonId, &MainFrame::setterFrame); }},
        {"crescendo", [&] { return open(kCrescendoButtonId, &MainFrame::crescendoWindow); }},
        {"combinations", [&] { return open(kCombinationsButtonId, &MainFrame::combinationsWindow); }},
        {"tuning", [&] { return open(kTuningButtonId, &MainFrame::tuningWindow); }, true},
        {"custom-temperament",
         [&]() -> wxTopLevelWindow* {
             TuningWindow* tuning = frame->tuningWindow();
             if (tuning == nullptr) return nullptr;
             // The tuning window may scroll: its button is brought into view as Tab would.
             wxWindow* define = tuning->FindWindow(kDefineTemperamentId);
             if (define == nullptr) return nullptr;
             define->SetFocus();
             gui::testing::runPendingEvents();
             return openWith<CustomTemperamentWindow>(*define, [&] { return tuning->customWindow(); });
         }},
        {"voicing", [&] { return open(kVoicingButtonId, &MainFrame::voicingWindow); }, true},
        {"voicing-filters",
         [&]() -> wxTopLevelWindow* {
             VoicingWindow* voicing = frame->voicingWindow();
             if (voicing == nullptr) return nullptr;
             voicing->grid().leftDown(20, kGridHeaderHeight + 5, false);
             voicing->grid().leftUp();
             wxWindow* details = voicing->FindWindow(kFilterDetailsId);
             if (details == nullptr) return nullptr;
             details->SetFocus();
             gui::testing::runPendingEvents();
             return openWith<FilterWindow>(*details, [&] { return voicing->filterWindow(); });
         }},
    };
    std::vector<wxTopLevelWindow*> open_;
    for (const Case& c : cases) {
        wxTopLevelWindow* window = c.open();
        ASSERT_NE(window, nullptr) << c.name << " did not open";
        expectWhole(*window, c.name);
        open_.push_back(window);
        if (c.opensTheNext) continue;
        // Closed as its close button closes it (the tool windows hide; a sub-window goes).
        for (auto it = open_.rbegin(); it != open_.rend(); ++it) (*it)->Close();
        open_.clear();
        gui::testing::runPendingEvents();
    }
}

TEST_F(WindowsOnScreen, TheCalibrationWindowAndTheSeriesBannerDrawOnTheScreen) {
    auto* calibration = new CalibrationWindow([] { return std::optional<measure::AcousticView>(); },
                                              [](measure::AcousticCommand) { return true; });
    expectWhole(*calibration, "calibration");
    calibration->Destroy();
    auto* banner = new SeriesBanner([] { return std::optional<measure::Conductor::Status>(); }, [] {});
    // The banner is a strip of its own painting: it has no controls, only its paint to judge.
    ASSERT_TRUE(gui::testing::runEventsUntilOnScreen(*banner));
    const gui::Pixels strip = gui::captureWindow(banner->strip()).image;
    ASSERT_FALSE(strip.empty());
    EXPECT_NE(strip.at(2, 2), 0u) << "the banner is not painted on the screen";
    banner->Destroy();
}

// Each box judged from its own loop, then ended as nobody answered; the boxes of the player's
// prompter are the ones every window uses.
TEST_F(WindowsOnScreen, EveryBoxAndQuestionDrawsItsTextAndButtonsOnTheScreen) {
    struct Case {
        const char* name;
        std::function<void(DialogPrompter&)> open;
    };
    // The refusal of a start whose period the server does not run: one line of 140 characters,
    // wrapped to the screen so that its advice is seen.
    const std::string refusal =
        "the JACK server runs at a period of 256 frames; asioframes=512 asks for 512 (start the server with -p "
        "512, or leave asioframes= out to play at the server's period)";
    const Case cases[] = {
        {"refusal", [&](DialogPrompter& d) { d.error("Audio output", refusal); }},
        {"information", [&](DialogPrompter& d) { d.inform("Crescendo", "Diese Orgel hat kein aktives Crescendo."); }},
        {"question",
         [&](DialogPrompter& d) {
             (void)d.askYesNoCancel("Crescendobelegung", "Crescendobelegung wurde geändert. Speichern?");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogPrompter dialogs;
        EXPECT_TRUE(gui::testing::judgeModalBox([&] { c.open(dialogs); },
                                                [&](wxDialog& box) { expectWhole(box, std::string("box-") + c.name); },
                                                [&] { dialogs.dismissOpen(); }))
            << "the box never opened";
    }
}

// The desktop's file dialog is GTK's own: its controls are none of the toolkit's, so it is judged
// by what the screen shows where the X server says it lies.
TEST_F(WindowsOnScreen, TheFileDialogLiesOnTheScreenAndIsDrawn) {
    DialogPrompter dialogs;
    CrescendoSession session(aids.crescendo, dialogs);
    session.setProfileFolder(work.path());
    const gui::testing::DialogOnScreen seen = gui::testing::desktopDialogOnScreen(
        "Crescendo-Profil laden", [&] { session.loadInteractive(); }, [&] { dialogs.dismissOpen(); });
    ASSERT_TRUE(seen.place) << "the file dialog never showed";
    EXPECT_TRUE(gui::testing::onTheScreen(*seen.place, *frame))
        << seen.place->x << "," << seen.place->y << " " << seen.place->width << "x" << seen.place->height;
    EXPECT_TRUE(seen.drawn) << "the file dialog is not drawn on the screen";
}

}  // namespace
}  // namespace sonnarius::windows::testing
