// Escape, pressed on the display's keyboard as a person does, closes every window of the player that
// the main window opens, as its close button does, and leaves the main window open (closing it ends
// the run). The voicing's filter window ignored Escape; only the temperament form took it.
#include <gtest/gtest.h>

#include <wx/weakref.h>

#include <chrono>
#include <functional>
#include <string>

#include "player/windows/combinations_window.h"
#include "player/windows/crescendo_window.h"
#include "player/windows/custom_temperament_window.h"
#include "player/windows/setter_frame.h"
#include "player/windows/tuning_window.h"
#include "player/windows/voicing_layout.h"
#include "player/windows/voicing_window.h"
#include "tests/player/windows/windows/tool_windows_fixture.h"

namespace sonnarius::windows::testing {
namespace {

using namespace std::chrono_literals;

class EscapeCloses : public ToolWindows {
protected:
};

TEST_F(EscapeCloses, EveryWindowButTheMainOneClosesOnEscapeAsItsCloseButtonDoes) {
    struct Case {
        const char* name;
        std::function<wxTopLevelWindow*()> open;
    };
    VoicingWindow* voicing = nullptr;
    TuningWindow* tuning = nullptr;
    const Case cases[] = {
        {"setter",
         [&]() -> wxTopLevelWindow* {
             click(kSetterButtonId);
             return frame->setterFrame();
         }},
        {"crescendo",
         [&]() -> wxTopLevelWindow* {
             click(kCrescendoButtonId);
             return frame->crescendoWindow();
         }},
        {"combinations",
         [&]() -> wxTopLevelWindow* {
             click(kCombinationsButtonId);
             return frame->combinationsWindow();
         }},
        {"temperament form",
         [&]() -> wxTopLevelWindow* {
             click(kTuningButtonId);
             tuning = frame->tuningWindow();
             if (tuning == nullptr) return nullptr;
             tuning->openCustomTemperamentWindow();
             return tuning->customWindow();
         }},
        {"tuning", [&]() -> wxTopLevelWindow* { return frame->tuningWindow(); }},
        {"filter",
         [&]() -> wxTopLevelWindow* {
             click(kVoicingButtonId);
             voicing = frame->voicingWindow();
             if (voicing == nullptr) return nullptr;
             voicing->grid().leftDown(20, kGridHeaderHeight + 5, false);
             voicing->grid().leftUp();
             wxCommandEvent details(wxEVT_BUTTON, kFilterDetailsId);
             voicing->GetEventHandler()->ProcessEvent(details);
             return voicing->filterWindow();
         }},
        {"voicing", [&]() -> wxTopLevelWindow* { return frame->voicingWindow(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wxTopLevelWindow* opened = c.open();
        ASSERT_NE(opened, nullptr);
        const wxWeakRef<wxTopLevelWindow> window(opened);
        ASSERT_TRUE(gui::testing::activate(*window));
        ASSERT_TRUE(gui::testing::typeKey(WXK_ESCAPE));
        EXPECT_TRUE(gui::testing::runEventsUntil([&] { return !window || !window->IsShown(); }, 2min))
            << "Escape left the window open";
        EXPECT_TRUE(frame->IsShown());
    }
    // The main window stays: its close would end the run.
    ASSERT_TRUE(gui::testing::activate(*frame));
    ASSERT_TRUE(gui::testing::typeKey(WXK_ESCAPE));
    EXPECT_TRUE(frame->IsShown());
    EXPECT_FALSE(model.closed);
}

}  // namespace
}  // namespace sonnarius::windows::testing
