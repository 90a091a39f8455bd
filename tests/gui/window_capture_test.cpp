// Reading a window back from the screen: a window the window manager never shows is refused with a
// word once the capture's wait ends. The capture waited a minute in a loop of its own and then read
// whatever the screen held where the window would lie, saying nothing (the launcher's --auto-shots
// kept such a picture as its page).
#include <gtest/gtest.h>

#include <wx/frame.h>

#include <chrono>
#include <string>

#include "gui/top_level.h"
#include "gui/window_capture.h"
#include "tests/support/gui/event_loop.h"
#include "tests/support/gui/window_manager.h"

namespace {

namespace gui = sonnarius::gui;
using namespace std::chrono_literals;

TEST(WindowCapture, AWindowNotOnTheScreenIsRefusedWithAWordAndOneShownIsRead) {
    using Frame = gui::TopLevel<wxFrame>;
    auto* frame = new Frame(nullptr, wxID_ANY, "Captured window", wxDefaultPosition, wxSize(300, 200));
    {
        // The window manager, held, never frames the window: it is not on the screen.
        gui::testing::HeldWindowManager held;
        if (!held.held()) GTEST_SKIP() << "runs where the tests started the window manager";
        frame->Show();
        const gui::WindowCapture captured = gui::captureWindow(*frame, 2s);
        EXPECT_TRUE(captured.image.empty()) << "read what the screen held where the window would lie";
        EXPECT_EQ(captured.refused, "the window 'Captured window' was not shown on the screen within 2 s");
    }
    const gui::WindowCapture captured = gui::captureWindow(*frame);
    EXPECT_EQ(captured.refused, "");
    EXPECT_EQ(captured.image.width, frame->GetClientSize().x);
    frame->Hide();
    EXPECT_EQ(gui::captureWindow(*frame).refused, "the window 'Captured window' is not shown");
    frame->Destroy();
    gui::testing::runPendingEvents();  // lets the window go
}

}  // namespace
