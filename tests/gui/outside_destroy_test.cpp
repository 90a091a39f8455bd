// A window another program destroys, watched: the program learns of it from its loop and lives on,
// whatever the toolkit still asked of the window before it knew.
#include <gtest/gtest.h>

#include <wx/frame.h>

#include <chrono>
#include <string>

#include "gui/outside_destroy.h"
#include "tests/support/gui/event_loop.h"
#include "tests/support/gui/screen_windows.h"

namespace {

using sonnarius::gui::testing::destroyShownWindowTitled;
using sonnarius::gui::testing::runEventsUntil;
using sonnarius::gui::testing::runPendingEvents;
using sonnarius::gui::testing::shownWindowTitled;

// The window is painted after the server destroyed it and before the toolkit read of that: the
// server answers the paint's requests with BadDrawable, and the toolkit's own error handler used to
// end the process with 1 there, before the program's end could run (so a program whose window was
// closed by `xdotool windowclose` ended at times without its message). Rounds: each one reached it.
TEST(OutsideDestroy, AWindowPaintedAfterAnotherProgramDestroyedItLeavesTheProgramRunning) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string title = "Destroyed from outside " + std::to_string(round);
        auto* frame = new wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(320, 200));
        bool gone = false;
        ASSERT_TRUE(sonnarius::gui::watchOutsideDestroy(*frame, [&gone] { gone = true; }));
        frame->Show();
        ASSERT_TRUE(runEventsUntil([&] { return shownWindowTitled(title).has_value(); }, std::chrono::minutes(2)));
        ASSERT_TRUE(destroyShownWindowTitled(title));
        frame->Refresh();
        frame->Update();
        EXPECT_TRUE(runEventsUntil([&] { return gone; }, std::chrono::minutes(2)));
        EXPECT_FALSE(shownWindowTitled(title).has_value());
        frame->Destroy();
        runPendingEvents();
    }
}

}  // namespace
