// The player's windows speak German, and so do the toolkit's words in its boxes and the desktop's
// file dialogs it opens: "Voicing-Profil speichern" showed "Home", "Other Locations", "Size",
// "Type", "Modified", "Cancel" and "Save". Opened through the player's own prompter, as its
// windows open them, and read from the widgets while they are on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "player/windows/main_window_model.h"
#include "player/windows/player_window.h"
#include "player/windows/window_texts.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/gui/desktop_texts.h"

namespace sonnarius::windows::testing {
namespace {

using sonnarius::gui::testing::joinedTexts;
using sonnarius::gui::testing::shownBoxTexts;

bool holds(const std::vector<std::string>& shown, const std::string& word) {
    return std::find(shown.begin(), shown.end(), word) != shown.end();
}

TEST(PlayerToolkitWords, TheFileDialogAndTheQuestionsSpeakGerman) {
    const fixtures::TempFolder folder;
    DialogPrompter prompter;
    for (const bool save : {true, false}) {
        FileChoice choice;  // as the voicing window asks for its profile
        choice.save = save;
        choice.title = save ? kVoicingSaveTitle : kVoicingLoadTitle;
        choice.defaultPath = "voicing.json";
        choice.folder = folder.path().string();
        choice.filterName = kVoicingFilterName;
        choice.pattern = "*.json";
        choice.extension = "json";
        std::string chosen = "(not returned)";
        const auto dialog = shownBoxTexts(choice.title, nullptr, [&] { chosen = prompter.chooseFile(choice); });
        ASSERT_TRUE(dialog) << choice.title << " was not shown, or not answered";
        const std::vector<std::string> german = save ? std::vector<std::string>{"Name:", "Persönlicher Ordner", "Andere Orte",
                                                                                "Größe", "Typ", "Abbrechen", "Speichern"}
                                                     : std::vector<std::string>{"Persönlicher Ordner", "Andere Orte", "Größe",
                                                                                "Typ", "Abbrechen", "Öffnen"};
        for (const std::string& word : german) EXPECT_TRUE(holds(*dialog, word)) << word << " in: " << joinedTexts(*dialog);
        for (const char* english : {"Home", "Other Locations", "Size", "Type", "Modified", "Cancel", "Save", "Open"})
            EXPECT_FALSE(holds(*dialog, english)) << english << " in: " << joinedTexts(*dialog);
        EXPECT_EQ(chosen, "");  // cancelled
    }
    Answer answer = Answer::Yes;
    const auto question =
        shownBoxTexts("Frage", nullptr, [&] { answer = prompter.askYesNoCancel("Frage", "Änderungen speichern?"); });
    ASSERT_TRUE(question);
    for (const char* word : {"Änderungen speichern?", kYesLabel, kNoLabel, kCancelLabel})
        EXPECT_TRUE(holds(*question, word)) << word << " in: " << joinedTexts(*question);
    EXPECT_EQ(answer, Answer::Cancel);  // Escape's answer
}

}  // namespace
}  // namespace sonnarius::windows::testing
