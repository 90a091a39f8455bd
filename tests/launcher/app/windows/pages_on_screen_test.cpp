// Every page, box and dialog of the launcher as the screen shows it under a window manager (ctest
// runs this suite alone on a screen of 800 x 600, one of 1280 x 1024 and one of 1280 x 1024 at
// GDK_SCALE=2): each reached as a person reaches it, with the mouse on the page's buttons, then
// judged from the screen's pixels: the window on the screen, every control the page shows drawn,
// every button whole. Under a window manager the settings page showed its heading and two buttons
// without labels, and the running and result pages at scale 2 likewise: controls shown after the
// window's first show were never laid out.
#include <gtest/gtest.h>
#include <wx/dialog.h>

#include <functional>
#include <string>

#include "launcher/app/dialog_prompter.h"
#include "launcher/app/privacy_notice.h"
#include "launcher/texts/text_format.h"
#include "launcher/texts/ui_texts.h"
#include "tests/launcher/app/windows/wizard_fixture.h"
#include "tests/support/gui/artefacts.h"
#include "tests/support/gui/event_loop.h"
#include "tests/support/gui/screen_faults.h"

namespace {

namespace app = sonnarius::app;
using app::Control;
using app::testing::Wizard;
using sonnarius::gui::testing::clickWithMouse;
using sonnarius::gui::testing::describeFaults;
using sonnarius::gui::testing::faultsOnScreen;
using sonnarius::gui::testing::runEventsUntil;

void expectWhole(wxTopLevelWindow& window, const std::string& name) {
    SCOPED_TRACE(name);
    const std::vector<std::string> faults = faultsOnScreen(window);
    EXPECT_TRUE(faults.empty()) << describeFaults(faults);
    EXPECT_EQ(sonnarius::gui::testing::saveScreenshot(window, "pages-on-screen", name), "");
}

TEST(PagesOnScreen, EveryPageOfTheLauncherDrawsItsControlsOnTheScreen) {
    for (const std::int32_t lang : {0, 1}) {
        const std::string language = lang == 0 ? "-de" : "-en";
        Wizard w(true, 1000.0);
        w.state.language = lang;
        auto& frame = w.open();
        expectWhole(frame, "welcome" + language);
        // "Weiter" / "Next", then "Test starten" / "Start test", as a person clicks them.
        ASSERT_TRUE(clickWithMouse(*frame.control(Control::Button200))) << "Next did not take the click";
        ASSERT_TRUE(w.waitForPage(app::kSetupPage));
        expectWhole(frame, "setup" + language);
        // The simulated test waits until its page is judged: it would end before.
        w.clock.hold();
        ASSERT_TRUE(clickWithMouse(*frame.control(Control::Button200))) << "Start test did not take the click";
        ASSERT_TRUE(w.waitForPage(app::kRunningPage));
        expectWhole(frame, "running" + language);
        w.clock.letGo();
        ASSERT_TRUE(w.waitForPage(app::kResultPage));
        expectWhole(frame, "result" + language);
    }
}

// The launcher's boxes and its privacy notice, each judged from its own loop and then ended as
// nobody answered. The submission's question used to run past an 800 pixel screen's edge, ending
// "…No computer name or user data is".
TEST(PagesOnScreen, EveryBoxAndTheNoticeDrawTheirTextsAndButtonsOnTheScreen) {
    Wizard w(true, 1000.0);
    auto& frame = w.open();
    const auto tr = [](unsigned id) { return std::string(sonnarius::texts::tr(1, id)); };
    struct Case {
        const char* name;
        std::function<void(app::DialogPrompter&)> open;
    };
    const Case cases[] = {
        {"submit-question",
         [&](app::DialogPrompter& d) {
             (void)d.askYesNo(tr(36), sonnarius::texts::formatText(tr(73), {"https://results.example.org", tr(74)}),
                              app::PromptIcon::Question);
         }},
        {"information", [&](app::DialogPrompter& d) { d.tell(tr(36), tr(86), app::PromptIcon::Information); }},
        {"privacy-notice",
         [&](app::DialogPrompter& d) {
             const app::PrivacyNotice notice = app::privacyNotice(w.operatorInfo, 1);
             d.showPrivacyNotice(tr(36), tr(92), notice.content, notice.link);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::DialogPrompter boxes;
        boxes.setParent(&frame);
        EXPECT_TRUE(sonnarius::gui::testing::judgeModalBox([&] { c.open(boxes); },
                                                           [&](wxDialog& box) { expectWhole(box, c.name); },
                                                           [&] { boxes.dismissOpen(); }))
            << "the box never opened";
    }
}

// The result page's save dialog is the desktop's own (GTK's): judged by what the screen shows where
// the X server says it lies.
TEST(PagesOnScreen, TheSaveDialogLiesOnTheScreenAndIsDrawn) {
    Wizard w(true, 1000.0);
    auto& frame = w.open();
    app::DialogPrompter boxes;
    boxes.setParent(&frame);
    // A title no other window has: the dialog is found by it.
    const std::string caption = "Save the report";
    const sonnarius::gui::testing::DialogOnScreen seen = sonnarius::gui::testing::desktopDialogOnScreen(
        caption, [&] { (void)boxes.askSavePath(caption, "report.txt", "Text (*.txt)", "*.txt"); },
        [&] { boxes.dismissOpen(); });
    ASSERT_TRUE(seen.place) << "the save dialog never showed";
    EXPECT_TRUE(sonnarius::gui::testing::onTheScreen(*seen.place, frame))
        << seen.place->x << "," << seen.place->y << " " << seen.place->width << "x" << seen.place->height;
    EXPECT_TRUE(seen.drawn) << "the save dialog is not drawn on the screen";
}

}  // namespace
