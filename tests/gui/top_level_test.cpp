// Where a placed window lies on the screen under the window manager the tests run under, read from
// the X server rather than from the toolkit.
#include <gtest/gtest.h>

#include <wx/display.h>
#include <wx/frame.h>

#include <chrono>
#include <optional>
#include <string>

#include "gui/top_level.h"
#include "tests/support/gui/event_loop.h"
#include "tests/support/gui/screen_windows.h"

namespace {

using sonnarius::gui::testing::runEventsUntil;
using sonnarius::gui::testing::runPendingEvents;
using sonnarius::gui::testing::ScreenRect;
using sonnarius::gui::testing::shownWindowTitled;

// A window without a frame placed at the work area's top-left corner (a strip across the top of
// the screen, as the load-test host's banner is): the toolkit, which had it there already from its
// default position, did not ask the window manager for it, and the window manager centred it.
TEST(TopLevelPlace, AWindowPlacedAtTheScreensCornerLiesThere) {
    const struct {
        const char* title;
        long style;
    } cases[] = {
        {"Placed strip", wxBORDER_NONE | wxFRAME_TOOL_WINDOW | wxSTAY_ON_TOP | wxFRAME_NO_TASKBAR},
        {"Placed resizable strip", wxBORDER_NONE | wxRESIZE_BORDER},
    };
    const wxRect area = wxDisplay(0u).GetClientArea();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        using Frame = sonnarius::gui::TopLevel<wxFrame>;
        auto* frame = new Frame(nullptr, wxID_ANY, c.title, wxDefaultPosition, wxDefaultSize, c.style);
        const wxRect wanted(area.x, area.y, area.width, 48);
        sonnarius::gui::placeTopLevel(*frame, [wanted](wxSize) { return wanted; });
        frame->ShowWithoutActivating();
        std::optional<ScreenRect> shown;
        EXPECT_TRUE(runEventsUntil(
            [&] {
                shown = shownWindowTitled(c.title);
                return shown && shown->x == wanted.x && shown->y == wanted.y && shown->width == wanted.width;
            },
            std::chrono::minutes(2)))
            << (shown ? std::to_string(shown->x) + "," + std::to_string(shown->y) + " " +
                            std::to_string(shown->width) + "x" + std::to_string(shown->height)
                      : std::string("not shown"));
        frame->Destroy();
        runPendingEvents();
    }
}

}  // namespace
