// Every top-level window of the process inside the work area of its screen: where a window goes
// (fitInArea, as a function), then windows of each kind, ours and the desktop library's own made
// past every code of ours, opening larger than the screen, and windows already shown when a panel
// takes part of the screen, judged by where the X server shows them, frame and all.
#include <gtest/gtest.h>

#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/frame.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/boxes.h"
#include "gui/modal_boxes.h"
#include "gui/screen_fit.h"
#include "gui/top_level.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/gui/desktop_call.h"
#include "tests/support/gui/desktop_texts.h"
#include "tests/support/gui/event_loop.h"
#include "tests/support/gui/screen_faults.h"
#include "tests/support/gui/screen_windows.h"

namespace {

namespace gui = sonnarius::gui;
using gui::testing::ScreenRect;
using namespace std::chrono_literals;

TEST(FitInArea, CutsAWindowToTheAreaAndMovesItInAsLittleAsItTakes) {
    const gui::FrameSides frame{1, 20, 1, 4};
    const wxRect screen(0, 0, 800, 600);
    const wxRect panelled(100, 30, 700, 570);  // panels along the left and top edges
    struct Case {
        const char* name;
        wxRect client, area;
        wxSize least;
        gui::FittedPlace place;
    };
    const Case cases[] = {
        {"inside: left as it is", {100, 100, 400, 300}, screen, {1, 1}, {{99, 80}, {400, 300}}},
        {"larger than the screen: cut to it", {-207, -199, 1096, 822}, screen, {1, 1}, {{0, 0}, {798, 576}}},
        {"past the right and bottom edges: moved in", {600, 500, 400, 300}, screen, {1, 1}, {{398, 276}, {400, 300}}},
        {"past the left and top edges: moved in", {-50, -30, 200, 100}, screen, {1, 1}, {{0, 0}, {200, 100}}},
        {"under the panels: moved beside them", {0, 0, 400, 300}, panelled, {1, 1}, {{100, 30}, {400, 300}}},
        {"larger than what the panels leave", {0, 20, 800, 580}, panelled, {1, 1}, {{100, 30}, {698, 546}}},
        {"cut no further than its least size", {0, 20, 1000, 900}, screen, {900, 500}, {{0, 0}, {900, 576}}},
        {"its least size past the area: its corner at the area's", {300, 300, 500, 400}, panelled, {800, 600},
         {{100, 30}, {800, 600}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const gui::FittedPlace place = gui::fitInArea(c.client, frame, c.area, c.least);
        EXPECT_EQ(place.outer, c.place.outer);
        EXPECT_EQ(place.client, c.place.client);
    }
}

TEST(SettledFrame, AFrameWindowStillAtItsOldSizeGivesWayToTheAnnouncedFrame) {
    const gui::FrameSides announced{1, 20, 1, 5};  // left, top, right, bottom in screen pixels
    struct Case {
        const char* name;
        gui::FrameSides measured;
        std::optional<gui::FrameSides> announced;
        int scale;
        gui::FrameSides frame;
    };
    const Case cases[] = {
        {"as announced", {1, 20, 1, 5}, announced, 1, {1, 20, 1, 5}},
        {"halved and rounded at a scale of 2", {0, 10, 1, 2}, announced, 2, {0, 10, 1, 2}},
        // Seen: the dialog cut from 2192x1644 to 1364x742 at a scale of 2 read as this.
        {"the frame window still at its old size", {0, 10, 415, 454}, announced, 2, {1, 10, 1, 3}},
        {"the same at a scale of 1", {1, 20, 829, 907}, announced, 1, {1, 20, 1, 5}},
        {"nothing announced: as measured", {0, 10, 415, 454}, std::nullopt, 2, {0, 10, 415, 454}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gui::settledFrame(c.measured, c.announced, c.scale), c.frame);
    }
}

// What the fit does look by look, as a function: it waits for what it asked (and for the program's
// and the window manager's answers), looking again, and never takes what the screen shows meanwhile
// for a size someone gave the window. Each case is a window's looks in turn; the fit's own request is
// noted as the window asks it (noteFit).
TEST(NextFitStep, WaitsForEachAnswerLookingAgainAndNeverWithoutEnd) {
    using Action = gui::FitStep::Action;
    const gui::FrameSides frame{1, 20, 1, 1};
    const wxRect small(0, 0, 800, 600), large(0, 0, 1600, 1200);
    // A look at a framed window whose client area lies at `client`, in `area`.
    const auto at = [&](wxRect client, wxRect area, bool programAsked = false, bool fixedSize = false) {
        gui::FitSight s;
        s.framed = true;
        s.programAsked = programAsked;
        s.fixedSize = fixedSize;
        s.client = client;
        s.framedRect = wxRect(client.x - frame.left, client.y - frame.top, client.width + frame.left + frame.right,
                              client.height + frame.top + frame.bottom);
        s.area = area;
        return s;
    };
    gui::FitSight unframed;
    struct Look {
        gui::FitSight sight;
        Action action;
        bool screenChanged = false;  // the screen changed before this look
        std::optional<wxSize> uncut = std::nullopt;  // the size before the cut it keeps, where given
        bool forgotten = false;                      // it keeps none
    };
    struct Case {
        const char* name;
        gui::FitMemory memory;
        std::vector<Look> looks;
    };
    const wxRect big(201, 116, 1198, 975), cut(1, 20, 798, 579);
    gui::FitMemory shown;  // fitted in its frame and left there
    shown.placed = true;
    shown.seen = big.GetSize();
    shown.fitted = big.GetSize();
    std::vector<Look> neverAnswered{{at(big, small), Action::fit, true}};
    for (int ask = 0; ask < gui::kFitAsks; ++ask) {
        for (int look = 0; look < gui::kFitPatience; ++look) neverAnswered.push_back({at(big, small), Action::lookAgain});
        neverAnswered.push_back({at(big, small), ask + 1 < gui::kFitAsks ? Action::fit : Action::none});
    }
    std::vector<Look> programsAnswerLost{{at(big, small, true), Action::lookAgain, true}};
    for (int look = 1; look < gui::kFitPatience; ++look) programsAnswerLost.push_back({at(big, small, true), Action::lookAgain});
    programsAnswerLost.push_back({at(big, small, true), Action::fit});
    std::vector<Look> neverFramed;
    for (int look = 0; look < gui::kFitPatience; ++look) neverFramed.push_back({unframed, Action::lookAgain});
    neverFramed.push_back({unframed, Action::none});
    neverFramed.push_back({at(big, large), Action::fit});
    const Case cases[] = {
        // Seen: the main window stayed 798 x 575 after the screen grew back, in 2 of 12 cycles.
        {"the window manager answers the cut in two steps: the size before the cut is kept",
         shown,
         {{at(big, small), Action::fit, true},
          {at(wxRect(cut.GetPosition(), big.GetSize()), small), Action::lookAgain, false, big.GetSize()},
          {at(cut, small), Action::none, false, big.GetSize()},
          {at(cut, large), Action::fit, true}}},
        {"a size the person gives once the cut is answered is the person's",
         shown,
         {{at(big, small), Action::fit, true},
          {at(cut, small), Action::none, false, big.GetSize()},
          {at(wxRect(cut.GetPosition(), wxSize(600, 400)), small), Action::none, false, std::nullopt, true}}},
        // Seen: a dialog open as the screen shrank stayed 1098 x 843 past the 800 x 600 area.
        {"a request the window manager never answers is asked again, then left", shown, neverAnswered},
        {"a change of the screen waits for the program's answer, and goes ahead once it is lost", shown,
         programsAnswerLost},
        {"a window shown but not framed is looked at again, and fitted once framed", gui::FitMemory{}, neverFramed},
        {"a window left where it is waits for nothing", shown, {{at(big, large), Action::none}}},
        // Seen: the combinations window, of a fixed size, shown again on a screen that had shrunk
        // was fitted, then given its old size back by the toolkit, 1030 x 780 on 800 x 600.
        {"a window of fixed size the toolkit gives its old size back is fitted again",
         shown,
         {{at(big, small, false, true), Action::fit, true},
          {at(cut, small, false, true), Action::none},
          {at(wxRect(cut.GetPosition(), big.GetSize()), small, false, true), Action::fit}}},
        {"a window a person resizes past the area keeps that size",
         shown,
         {{at(big, small), Action::fit, true},
          {at(cut, small), Action::none},
          {at(wxRect(cut.GetPosition(), big.GetSize()), small), Action::none}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gui::FitMemory memory = c.memory;
        int index = 0;
        for (const Look& look : c.looks) {
            SCOPED_TRACE("look " + std::to_string(++index));
            if (look.screenChanged) memory.screenChanged = true;
            const gui::FitStep step = gui::nextFitStep(memory, look.sight);
            EXPECT_EQ(step.action, look.action);
            if (step.action == Action::fit) {
                const gui::FittedPlace place = gui::fitInArea(step.from, frame, *look.sight.area, {1, 1});
                gui::noteFit(memory, place, {look.sight.framedRect.GetPosition(), look.sight.client.GetSize()},
                             step.from.GetSize());
                if (c.looks.back().sight.area == large && &look == &c.looks.back()) {
                    EXPECT_EQ(place.client, big.GetSize()) << "the size before the cut did not come back";
                }
            }
            if (look.uncut) {
                EXPECT_EQ(memory.uncut, look.uncut);
            }
            if (look.forgotten) {
                EXPECT_FALSE(memory.uncut) << "the size before the cut is still kept";
            }
        }
    }
}

// A window of the desktop library made with its own calls, past the toolkit and every code of ours,
// as the desktop's own dialogs are (GTK's file dialog and the questions it asks).
class DesktopWindow {
public:
    // `wanted`: the size it asks for; `viewHeight`: a scrolling view in it asking for that height
    // (none at 0).
    DesktopWindow(const std::string& title, wxSize wanted, int viewHeight) {
        window_ = call<void* (*)(int)>("gtk_window_new")(0);
        call<void (*)(void*, const char*)>("gtk_window_set_title")(window_, title.c_str());
        call<void (*)(void*, int, int)>("gtk_window_set_default_size")(window_, wanted.x, wanted.y);
        if (viewHeight > 0) {
            void* view = call<void* (*)(void*, void*)>("gtk_scrolled_window_new")(nullptr, nullptr);
            call<void (*)(void*, int, int)>("gtk_widget_set_size_request")(view, 200, viewHeight);
            call<void (*)(void*, void*)>("gtk_container_add")(window_, view);
        }
        call<void (*)(void*)>("gtk_widget_show_all")(window_);
    }
    ~DesktopWindow() { call<void (*)(void*)>("gtk_widget_destroy")(window_); }
    // Asks to be `size` large, as GTK's file dialog does once it is shown.
    void grow(wxSize size) { call<void (*)(void*, int, int)>("gtk_window_resize")(window_, size.x, size.y); }
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

private:
    template <typename Call>
    static Call call(const char* name) {
        auto found = sonnarius::gui::testing::desktopCall<Call>(name);
        if (found == nullptr) throw std::runtime_error(std::string("the desktop library has no ") + name);
        return found;
    }
    void* window_ = nullptr;
};

::testing::AssertionResult comesInside(const std::string& title) {
    std::string seen;
    if (gui::testing::comesInsideWorkArea(title, seen)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << seen;
}

using Frame = gui::TopLevel<wxFrame>;

// Each kind of window opens inside the work area, those of ours made twice as large as it; a desktop
// window comes back inside when it asks for twice the area once it is shown (GTK's file dialog grows
// as it is shown, which the window manager left past the screen's edges); a desktop window whose
// view asks for more than the screen holds opens inside it, its view scrolling. The programs' own
// dialog tests open the file dialog itself.
TEST(ScreenFit, EveryKindOfWindowOpensAndStaysInsideTheWorkArea) {
    const wxRect area = wxDisplay(0u).GetClientArea();
    const wxSize twice(area.width * 2, area.height * 2);
    const wxSize modest(400, 300);
    struct Shown {
        std::function<void()> grow;   // asks for twice the area by itself (none: nothing to do once shown)
        std::function<void()> close;
    };
    struct Case {
        const char* title;
        std::function<Shown(const char* title)> open;
    };
    const Case cases[] = {
        {"A window of the desktop library",
         [&](const char* title) {
             auto window = std::make_shared<DesktopWindow>(title, modest, 0);
             return Shown{[window, twice] { window->grow(twice); }, [window]() mutable { window.reset(); }};
         }},
        {"A desktop window whose view asks for more than the screen",
         [&](const char* title) {
             auto window = std::make_shared<DesktopWindow>(title, modest, twice.y);
             return Shown{nullptr, [window]() mutable { window.reset(); }};
         }},
        {"A window of ours",
         [&](const char* title) {
             auto* frame = new Frame(nullptr, wxID_ANY, title, wxDefaultPosition, twice);
             frame->Show();
             return Shown{nullptr, [frame] { frame->Destroy(); }};
         }},
        {"A dialog of ours",
         [&](const char* title) {
             auto* dialog = new gui::Dialog(nullptr, wxID_ANY, title, wxDefaultPosition, twice,
                                            wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
             dialog->Show();
             return Shown{nullptr, [dialog] { dialog->Destroy(); }};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const Shown shown = c.open(c.title);
        EXPECT_TRUE(comesInside(c.title));
        if (shown.grow) {
            shown.grow();
            // Seen larger than before first: inside at its old size proves nothing.
            EXPECT_TRUE(gui::testing::runEventsUntil(
                [&] {
                    const auto seen = gui::testing::framedWindowTitled(c.title);
                    return seen && seen->width > modest.x * 3 / 2;
                },
                2min))
                << "the window never grew";
            EXPECT_TRUE(comesInside(c.title));
        }
        shown.close();
        gui::testing::runPendingEvents();
    }
}

// Once a window is shown, a size the program gives it is its own, even one wider than the work
// area: the fitting answered a resize with a request of its own, which undid what the program had
// asked for where the request reached the window manager first (a window the program resized came
// back to the size it had, or to one cut from it).
TEST(ScreenFit, ASizeTheProgramGivesAShownWindowStays) {
    const wxRect area = wxDisplay(0u).GetClientArea();
    auto* frame = new Frame(nullptr, wxID_ANY, "A window the program resizes", wxDefaultPosition, wxSize(400, 300));
    frame->Show();
    ASSERT_TRUE(comesInside("A window the program resizes"));
    // Another window shown and framed after it: the fitting has looked at the first in its frame by then.
    const DesktopWindow before("A window shown before the resize", wxSize(200, 150), 0);
    ASSERT_TRUE(comesInside("A window shown before the resize"));
    const wxRect asked(area.x, area.y, area.width + area.width / 2, 250);
    frame->SetSize(asked);
    const auto whereAsked = [&] {
        const auto seen = gui::testing::framedWindowTitled("A window the program resizes");
        return seen && seen->x == asked.x && seen->y == asked.y && seen->width == asked.width &&
               seen->height == asked.height;
    };
    const auto said = [&] {
        const auto seen = gui::testing::framedWindowTitled("A window the program resizes");
        return "asked " + gui::testing::describe({asked.x, asked.y, asked.width, asked.height}) + ", seen " +
               (seen ? gui::testing::describe(*seen) : std::string("nothing"));
    };
    ASSERT_TRUE(gui::testing::runEventsUntil(whereAsked, 2min)) << "the window never came as it was asked: " << said();
    // Two more windows shown and framed one after the other: the toolkit has told the resize while
    // waiting for the first, so a request the fitting made in reply went out before the second was
    // shown, and the window manager, which answers in order, has met it once the second is framed.
    for (const char* title : {"A window shown after it", "Another window shown after it"}) {
        const DesktopWindow later(title, wxSize(200, 150), 0);
        ASSERT_TRUE(comesInside(title));
    }
    EXPECT_TRUE(whereAsked()) << said();
    frame->Destroy();
    gui::testing::runPendingEvents();
}

// The desktop's file dialog in a folder whose name is wider than the screen: the one button of its
// path bar showed the name whole, and a path bar does not scroll, so the dialog's least width
// was the name's and the dialog reached past the work area (the launcher's save dialog in a folder
// of a long name stayed 1392 pixels wide on a screen of 1366).
TEST(ScreenFit, TheDesktopsFileDialogInAFolderOfALongNameOpensInsideTheWorkArea) {
    const sonnarius::fixtures::TempFolder made;
    const std::filesystem::path folder =
        made.path() /
        "Takes of the great organ with every stop drawn, recorded at night in the nave with the west doors "
        "shut, kept here for the comparison of the new samples against the old ones until the review of "
        "the whole instrument is done";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    // Files its list shows down to its middle, which a drawn dialog shows in many colours.
    for (int take = 1; take <= 20; ++take)
        sonnarius::fixtures::writeWholeFile(folder / ("Notes on take " + std::to_string(take) + ".txt"), "take");
    const std::string title = "A file dialog in a folder of a long name";
    wxFileDialog dialog(nullptr, title, folder.string(), "report.txt", "Text (*.txt)|*.txt", wxFD_SAVE);
    // Judged once its path bar shows the folder and the dialog takes no more than the area's width
    // (before, it may lie inside at the size it was cut to before its path bar filled).
    const auto leastWidth =
        sonnarius::gui::testing::desktopCall<void (*)(void*, int*, int*)>("gtk_widget_get_preferred_width");
    ASSERT_NE(leastWidth, nullptr);
    const int areaWidth = wxDisplay(0u).GetClientArea().width;
    bool named = false;
    int least = 0;
    gui::ModalBoxes boxes;
    const gui::testing::DialogInArea seen = gui::testing::dialogInWorkArea(
        [&]() -> std::optional<ScreenRect> {
            const std::vector<std::string> texts = gui::testing::desktopTexts(dialog.GetHandle());
            named = std::find(texts.begin(), texts.end(), folder.filename().string()) != texts.end();
            leastWidth(dialog.GetHandle(), &least, nullptr);
            if (!named || least > areaWidth) return std::nullopt;
            return gui::testing::framedWindowTitled(title);
        },
        [&] { boxes.run(dialog); }, [&] { boxes.dismissOpen(); });
    EXPECT_TRUE(named) << "the dialog never showed the folder";
    EXPECT_LE(least, areaWidth) << "the dialog's least width";
    EXPECT_TRUE(seen.inside() && seen.drawn) << seen.describe();
}

// A panel that comes along the right and bottom edges takes part of the work area: every window
// shown across the whole of it comes inside what is left (it stayed under the panel).
TEST(ScreenFit, WindowsComeInsideTheWorkAreaAPanelLeaves) {
    const wxRect area = wxDisplay(0u).GetClientArea();
    const DesktopWindow desktop("Desktop window under the panel", area.GetSize(), 0);
    auto* frame = new Frame(nullptr, wxID_ANY, "Our window under the panel", area.GetPosition(), area.GetSize());
    frame->Show();
    for (const char* title : {"Desktop window under the panel", "Our window under the panel"})
        ASSERT_TRUE(comesInside(title));
    const ScreenRect before = gui::testing::workAreaOnScreen();
    {
        const gui::testing::Panel panel(300, 200);
        ASSERT_TRUE(panel.shown());
        ASSERT_TRUE(gui::testing::runEventsUntil(
            [&] { return gui::testing::workAreaOnScreen().width == before.width - 300; }, 2min))
            << "the window manager left the work area as it was";
        for (const char* title : {"Desktop window under the panel", "Our window under the panel"})
            EXPECT_TRUE(comesInside(title));
    }
    frame->Destroy();
    gui::testing::runPendingEvents();
}

}  // namespace

namespace {

// Run apart on a nested screen of 1600 x 1200 that RandR makes 800 x 600 while the windows are open
// (ctest's test_gui_windows.shrinking_screen): windows that filled much of the larger screen come
// inside the smaller one. They stayed where they were, their lower right parts and buttons off it.
TEST(ShrinkingScreen, EveryWindowComesInsideTheScreenWhenItShrinks) {
    if (!gui::testing::setScreenSize(1600, 1200)) {
        ASSERT_FALSE(gui::testing::onNestedScreen()) << "the nested screen refused the size 1600 x 1200";
        GTEST_SKIP() << "runs on a screen RandR can resize (nested_screen.sh)";
    }
    ASSERT_TRUE(gui::testing::runEventsUntil([] { return gui::testing::workAreaOnScreen().width == 1600; }, 2min));
    const DesktopWindow desktop("Desktop window on the large screen", wxSize(1200, 900), 0);
    auto* frame = new Frame(nullptr, wxID_ANY, "Our window on the large screen", wxPoint(300, 200), wxSize(1200, 900));
    frame->Show();
    const char* titles[] = {"Desktop window on the large screen", "Our window on the large screen"};
    for (const char* title : titles) ASSERT_TRUE(comesInside(title));
    ASSERT_TRUE(gui::testing::setScreenSize(800, 600));
    ASSERT_TRUE(gui::testing::runEventsUntil([] { return gui::testing::workAreaOnScreen().width == 800; }, 2min))
        << "the window manager kept the larger work area";
    for (const char* title : titles) EXPECT_TRUE(comesInside(title));
    EXPECT_TRUE(gui::testing::setScreenSize(1600, 1200));
    frame->Destroy();
    gui::testing::runPendingEvents();  // lets the window go
}

}  // namespace
