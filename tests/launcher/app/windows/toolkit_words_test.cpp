// The launcher's boxes in its window's language, the toolkit's own words in them too: a German
// window asked "Test wirklich abbrechen?" with "No" and "Yes" on its buttons, closed its privacy
// notice with "Close" and saved its report through a dialog of "Cancel" and "Save". Each box is
// reached as a person reaches it and read while it is on the screen, from the widgets the desktop
// shows in it; then ended as nobody answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "gui/window_language.h"
#include "launcher/app/dialog_prompter.h"
#include "launcher/texts/ui_texts.h"
#include "tests/launcher/app/windows/wizard_fixture.h"
#include "tests/support/gui/desktop_texts.h"

namespace sonnarius::app::testing {
namespace {

using sonnarius::gui::testing::joinedTexts;
using sonnarius::gui::testing::shownBoxTexts;

void expectAll(const std::optional<std::vector<std::string>>& box, const std::vector<std::string>& words) {
    ASSERT_TRUE(box) << "the box was not shown, or not answered";
    const std::vector<std::string>& shown = *box;
    for (const std::string& word : words)
        EXPECT_NE(std::find(shown.begin(), shown.end(), word), shown.end()) << word << " in: " << joinedTexts(shown);
}

struct LauncherWords {
    texts::Language language;
    gui::WindowLanguage toolkit;  // as the launcher's start sets it for that window language
    std::vector<std::string> question;
    std::vector<std::string> notice;
    std::vector<std::string> saveDialog;
};

const LauncherWords kWords[] = {
    {texts::kGerman, gui::WindowLanguage::german, {"Nein", "Ja"}, {"Schließen"},
     {"Name:", "Andere Orte", "Abbrechen", "Speichern"}},
    {texts::kEnglish, gui::WindowLanguage::english, {"No", "Yes"}, {"Close"},
     {"Name:", "Other Locations", "Cancel", "Save"}},
};

class LauncherToolkitWords : public ::testing::Test {
protected:
    // Back to the language the test program started the toolkit in.
    ~LauncherToolkitWords() override { gui::useToolkitLanguage(gui::WindowLanguage::german); }
};

TEST_F(LauncherToolkitWords, TheBoxesButtonsAndTheSaveDialogSpeakTheWindowsLanguage) {
    for (const LauncherWords& w : kWords) {
        SCOPED_TRACE(texts::languageCode(w.language));
        gui::useToolkitLanguage(w.toolkit);
        const std::string caption(texts::tr(w.language, 36));  // every box's title
        {
            Wizard wizard(true, 1.0);  // real time: the test still runs when Cancel asks
            wizard.state.language = w.language;
            DialogPrompter boxes;
            auto& frame = wizard.open(&boxes);
            boxes.setParent(&frame);
            expectAll(shownBoxTexts(caption, frame.GetHandle(), [&] { frame.command(300); }), w.notice);
            frame.command(200);
            frame.command(200);
            ASSERT_EQ(wizard.state.page, kRunningPage);
            const auto question = shownBoxTexts(caption, frame.GetHandle(), [&] { frame.command(200); });
            expectAll(question, w.question);
            expectAll(question, {std::string(texts::tr(w.language, 55))});  // "Test wirklich abbrechen? …"
            EXPECT_FALSE(wizard.state.test.cancelRequested());
        }
        Wizard wizard(true);
        wizard.state.language = w.language;
        DialogPrompter boxes;
        auto& frame = wizard.open(&boxes);
        boxes.setParent(&frame);
        frame.command(200);
        frame.command(200);
        ASSERT_TRUE(wizard.waitForPage(kResultPage));
        expectAll(shownBoxTexts(caption, frame.GetHandle(), [&] { frame.command(200); }), w.saveDialog);
    }
}

}  // namespace
}  // namespace sonnarius::app::testing
