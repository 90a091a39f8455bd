// Every box and dialog of the launcher inside the screen's work area (ctest runs this suite alone on
// a screen of 800 x 600 and on one of 1366 x 768 at GDK_SCALE=2), judged from the X server: where it
// lies with its frame against the work area the window manager publishes, and whether it is drawn
// there. The save dialog was 854 pixels high at scale 2, its Cancel and Save below the screen.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "gui/window_capture.h"
#include "launcher/app/dialog_prompter.h"
#include "launcher/app/privacy_notice.h"
#include "launcher/texts/text_format.h"
#include "launcher/texts/ui_texts.h"
#include "tests/launcher/app/windows/wizard_fixture.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/gui/event_loop.h"
#include "tests/support/gui/screen_faults.h"
#include "tests/support/gui/screen_windows.h"

namespace {

namespace app = sonnarius::app;
namespace gui = sonnarius::gui;
using app::testing::Wizard;

// The boxes speak German, titled "Sonnarius Lasttest": the window itself is titled otherwise, so
// that the title finds the box.
std::string german(unsigned id) { return std::string(sonnarius::texts::tr(0, id)); }

TEST(LauncherDialogsOnScreen, EveryDialogOfTheLauncherOpensInsideTheWorkArea) {
    Wizard w(true, 1000.0);
    auto& frame = w.open();
    const std::string caption = german(36);
    struct Case {
        const char* name;
        std::function<void(app::DialogPrompter&)> open;
    };
    const Case cases[] = {
        {"the question before a submission",
         [&](app::DialogPrompter& d) {
             (void)d.askYesNo(caption, sonnarius::texts::formatText(german(73), {"https://results.example.org", german(74)}),
                              app::PromptIcon::Question);
         }},
        {"an information", [&](app::DialogPrompter& d) { d.tell(caption, german(86), app::PromptIcon::Information); }},
        {"the privacy notice",
         [&](app::DialogPrompter& d) {
             const app::PrivacyNotice notice = app::privacyNotice(w.operatorInfo, 0);
             d.showPrivacyNotice(caption, german(92), notice.content, notice.link);
         }},
        {"the save dialog",
         [&](app::DialogPrompter& d) { (void)d.askSavePath(caption, "report.txt", german(69), "*.txt"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::DialogPrompter boxes;
        boxes.setParent(&frame);
        const gui::testing::DialogInArea seen =
            gui::testing::dialogInWorkArea(caption, [&] { c.open(boxes); }, [&] { boxes.dismissOpen(); });
        EXPECT_TRUE(seen.inside() && seen.drawn) << seen.describe();
    }
}

// The window grows to show its report as wide as the area lets it; at scale 2 the toolkit counted
// the frame's one-pixel sides as none, and the window lay a pixel past each edge of the screen.
TEST(LauncherDialogsOnScreen, TheWindowGrownForItsReportLiesInsideTheWorkArea) {
    Wizard w(true, 1000.0);
    auto& frame = w.open();
    ASSERT_TRUE(gui::testing::clickWithMouse(*frame.control(app::Control::Button200))) << "Next did not take the click";
    ASSERT_TRUE(w.waitForPage(app::kSetupPage));
    ASSERT_TRUE(gui::testing::clickWithMouse(*frame.control(app::Control::Button200))) << "Start did not take the click";
    ASSERT_TRUE(w.waitForPage(app::kResultPage));
    const gui::testing::ScreenRect area = gui::testing::workAreaOnScreen();
    std::optional<gui::testing::ScreenRect> shown;
    const auto inside = [&] {
        shown = gui::testing::framedWindowWithId(gui::topLevelId(frame));
        return shown && gui::testing::holds(area, *shown);
    };
    // Grown and placed once the window manager has answered; a window past the area stays so.
    EXPECT_TRUE(gui::testing::runEventsUntil(inside, std::chrono::seconds(120)))
        << (shown ? gui::testing::describe(*shown) : std::string("no window")) << " in the work area "
        << gui::testing::describe(area);
}

// The desktop's own question inside the save dialog, asked when the report would replace a file.
TEST(LauncherDialogsOnScreen, TheSaveDialogsOwnQuestionOpensInsideTheWorkArea) {
    Wizard w(true, 1000.0);
    auto& frame = w.open();
    // The dialog offers the name in the current folder, each test's own empty one.
    const std::filesystem::path existing = std::filesystem::current_path() / "report.txt";
    sonnarius::fixtures::writeWholeFile(existing, "kept");
    app::DialogPrompter boxes;
    boxes.setParent(&frame);
    bool accepted = false;
    const gui::testing::DialogInArea seen = gui::testing::dialogInWorkArea(
        [&] { return gui::testing::desktopQuestionOfFileDialog(accepted); },
        [&] { EXPECT_FALSE(boxes.askSavePath(german(36), "report.txt", german(69), "*.txt")); },
        [&] {
            gui::testing::cancelDesktopQuestion();
            boxes.dismissOpen();
        });
    EXPECT_TRUE(accepted) << "the save dialog never showed";
    EXPECT_TRUE(seen.inside() && seen.drawn) << seen.describe();
    EXPECT_EQ(sonnarius::fixtures::readWholeFile(existing), "kept");
    std::filesystem::remove(existing);
}

// The launcher's window and its open save dialog when the screen shrinks (ctest runs this suite
// alone on a nested screen of 1600 x 1200 that RandR makes 800 x 600): both come inside the smaller
// screen's work area. The window stayed at 758 x 615 at (421, 300), its buttons off the screen.
TEST(LauncherShrinkingScreen, TheWindowAndItsOpenSaveDialogComeInsideTheScreenWhenItShrinks) {
    if (!gui::testing::setScreenSize(1600, 1200)) {
        ASSERT_FALSE(gui::testing::onNestedScreen()) << "the nested screen refused the size 1600 x 1200";
        GTEST_SKIP() << "runs on a screen RandR can resize (nested_screen.sh)";
    }
    // Files the save dialog's list shows down to its middle, where a drawn dialog shows many colours
    // (its list of this test's own folder is empty otherwise, one colour at 800 x 600).
    const auto reportFile = [](int report) {
        return std::filesystem::current_path() / ("Report " + std::to_string(report) + ".txt");
    };
    for (int report = 1; report <= 20; ++report) sonnarius::fixtures::writeWholeFile(reportFile(report), "report");
    Wizard w(true, 1000.0);
    auto& frame = w.open();
    std::string where;
    ASSERT_TRUE(gui::testing::comesInsideWorkArea(frame.GetTitle().utf8_string(), where)) << where;
    app::DialogPrompter boxes;
    boxes.setParent(&frame);
    bool shrunk = false;
    const std::string caption = german(36);
    const gui::testing::DialogInArea seen = gui::testing::dialogInWorkArea(
        gui::testing::titledOnceTheScreenShrinks(caption, 800, 600, shrunk),
        [&] { (void)boxes.askSavePath(caption, "report.txt", german(69), "*.txt"); }, [&] { boxes.dismissOpen(); });
    ASSERT_TRUE(shrunk) << "the screen did not shrink";
    EXPECT_TRUE(seen.inside() && seen.drawn) << seen.describe();
    EXPECT_TRUE(gui::testing::comesInsideWorkArea(frame.GetTitle().utf8_string(), where)) << where;
    EXPECT_TRUE(gui::testing::setScreenSize(1600, 1200));
    for (int report = 1; report <= 20; ++report) std::filesystem::remove(reportFile(report));
}

}  // namespace
