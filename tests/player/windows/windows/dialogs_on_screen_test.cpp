// Every box and dialog of the player inside the screen's work area (ctest runs this suite alone on a
// screen of 800 x 600 and on one of 1366 x 768 at GDK_SCALE=2): each opened as the program opens it,
// then judged from the X server: where it lies with its frame, against the work area the window
// manager publishes, and whether it is drawn there. The desktop's file dialog opened 816 pixels
// wide on an 800 pixel screen, and 854 high at scale 2, where the work area holds 768.
#include <gtest/gtest.h>

#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "player/windows/custom_temperament_window.h"
#include "player/windows/player_window.h"
#include "player/windows/temperament_form.h"
#include "player/windows/tuning_layout.h"
#include "player/windows/voicing_layout.h"
#include "player/windows/voicing_window.h"
#include "player/windows/window_texts.h"
#include "tests/player/windows/windows/tool_windows_fixture.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/gui/event_loop.h"
#include "tests/support/gui/screen_faults.h"

namespace sonnarius::windows::testing {
namespace {

// A profile's file dialog opened as the aid's button opens it: its session over `aid`, in `folder`.
template <typename Session, typename Aid>
std::function<void(DialogPrompter&)> profileDialog(Aid& aid, const std::filesystem::path& folder, bool load) {
    return [&aid, folder, load](DialogPrompter& d) {
        Session session(aid, d);
        session.setProfileFolder(folder);
        if (load) session.loadInteractive();
        else session.saveInteractive();
    };
}

class DialogsOnScreen : public ToolWindows {
protected:
    // Presses a button of a window as a click does.
    static void press(wxWindow& window, int id) {
        wxWindow* button = window.FindWindow(id);
        ASSERT_NE(button, nullptr) << id;
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(event);
    }
};

TEST_F(DialogsOnScreen, EveryDialogOfThePlayerOpensInsideTheWorkArea) {
    wxWeakRef<VoicingWindow> voicing;
    wxWeakRef<CustomTemperamentWindow> form;
    const auto voicingButton = [&](DialogPrompter& d, int id) {
        if (!voicing)
            openVoicingWindow(voicing, frame, *model.organ(), player.organ, d, model.perspectiveNames());
        ASSERT_TRUE(voicing);
        press(*voicing, id);
    };
    // The refusal of a start whose period the server does not run: one line of 140 characters.
    const std::string refusal =
        "the JACK server runs at a period of 256 frames; asioframes=512 asks for 512 (start the server with -p "
        "512, or leave asioframes= out to play at the server's period)";
    struct Case {
        std::string title;
        std::function<void(DialogPrompter&)> open;
    };
    const Case cases[] = {
        {kSetterLoadTitle, profileDialog<SetterSession>(rig.setter, work.path(), true)},
        {kSetterSaveTitle, profileDialog<SetterSession>(rig.setter, work.path(), false)},
        {"Crescendo-Profil laden", profileDialog<CrescendoSession>(aids.crescendo, work.path(), true)},
        {"Crescendo-Profil speichern", profileDialog<CrescendoSession>(aids.crescendo, work.path(), false)},
        {"Kombinationsprofil laden", profileDialog<CombinationsSession>(aids.combinations, work.path(), true)},
        {"Kombinationsprofil speichern", profileDialog<CombinationsSession>(aids.combinations, work.path(), false)},
        {kVoicingLoadTitle, [&](DialogPrompter& d) { voicingButton(d, kLoadProfileId); }},
        {kVoicingSaveTitle, [&](DialogPrompter& d) { voicingButton(d, kSaveProfileId); }},
        // The temperament form's refusal of a name that is empty.
        {kTemperamentCaption,
         [&](DialogPrompter& d) {
             form = new CustomTemperamentWindow(frame, player.organ, d, [] {});
             form->Show();
             form->nameField()->SetValue("");
             press(*form, kSaveTemperamentId);
         }},
        // A start box says its caption in the window's words.
        {"Audioausgabe", [&](DialogPrompter& d) { d.error("Audio output", refusal); }},
        {"Crescendobelegung",
         [&](DialogPrompter& d) {
             (void)d.askYesNoCancel("Crescendobelegung", "Crescendobelegung wurde geändert. Speichern?");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        DialogPrompter dialogs;
        const gui::testing::DialogInArea seen =
            gui::testing::dialogInWorkArea(c.title, [&] { c.open(dialogs); }, [&] { dialogs.dismissOpen(); });
        EXPECT_TRUE(seen.inside() && seen.drawn) << seen.describe();
    }
    if (voicing) voicing->Destroy();
    if (form) form->Destroy();
    gui::testing::runPendingEvents();
}

// A box's text is broken into lines once, to what the screen holds beside the box's own layout: at a
// scale of 2 on a screen of 800 x 600 the box wrapped its text wider than the screen left it, came
// out wider than the screen, was cut, and the toolkit broke each line once more ("… „the" / "JACK
// server runs" / "at a period …").
TEST_F(DialogsOnScreen, ABoxsTextIsBrokenIntoLinesOnceToTheScreen) {
    const std::string refusal =
        "the JACK server runs at a period of 256 frames; asioframes=512 asks for 512 (start the server with -p "
        "512, or leave asioframes= out to play at the server's period)";
    DialogPrompter dialogs;
    const bool judged = gui::testing::judgeModalBox(
        [&] { dialogs.error("Audio output", refusal); },
        [&](wxDialog& box) {
            ASSERT_TRUE(gui::testing::settledOnScreen(box)) << "the box did not settle on the screen";
            // The lines the box shows, in order, and the width the widest of them takes.
            std::vector<std::string> lines;
            wxWindow* shown = nullptr;
            int widest = 0;
            for (wxWindow* child : box.GetChildren())
                if (auto* text = dynamic_cast<wxStaticText*>(child); text != nullptr && text->IsShown()) {
                    shown = text;
                    const std::string label = text->GetLabel().utf8_string();
                    for (std::size_t at = 0; at <= label.size();) {
                        const std::size_t end = std::min(label.find('\n', at), label.size());
                        lines.push_back(label.substr(at, end - at));
                        widest = std::max(widest, text->GetTextExtent(wxString::FromUTF8(lines.back())).x);
                        at = end + 1;
                    }
                }
            ASSERT_NE(shown, nullptr) << "the box shows no text";
            EXPECT_GT(lines.size(), 1u) << "the text was not broken to the screen";
            // Broken once: no line ends where the next one's first word would still have fit on it.
            for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
                const std::string joined = lines[i] + " " + lines[i + 1].substr(0, lines[i + 1].find(' '));
                EXPECT_GT(shown->GetTextExtent(wxString::FromUTF8(joined)).x, widest)
                    << "\"" << lines[i] << "\" is broken before \"" << lines[i + 1] << "\"";
            }
            EXPECT_GE(shown->GetSize().x, widest) << "the box is narrower than its lines";
        },
        [&] { dialogs.dismissOpen(); });
    EXPECT_TRUE(judged) << "the box never opened";
}

// The desktop's own question inside its file dialog, asked when a save would replace a file: a
// window of the desktop library that no code of the player makes.
TEST_F(DialogsOnScreen, TheFileDialogsOwnQuestionOpensInsideTheWorkArea) {
    const std::filesystem::path existing = work.path() / "profile.json";
    fixtures::writeWholeFile(existing, "{}");
    DialogPrompter dialogs;
    bool accepted = false;
    const gui::testing::DialogInArea seen = gui::testing::dialogInWorkArea(
        [&] { return gui::testing::desktopQuestionOfFileDialog(accepted); },
        [&] {
            FileChoice choice;
            choice.save = true;
            choice.title = kSetterSaveTitle;
            choice.defaultPath = existing.string();
            choice.filterName = "Sonnarius Setzerprofile (*.json)";
            choice.pattern = "*.json";
            choice.extension = "json";
            EXPECT_EQ(dialogs.chooseFile(choice), "");
        },
        [&] {
            gui::testing::cancelDesktopQuestion();
            dialogs.dismissOpen();
        });
    EXPECT_TRUE(accepted) << "the file dialog never showed";
    EXPECT_TRUE(seen.inside() && seen.drawn) << seen.describe();
    EXPECT_EQ(fixtures::readWholeFile(existing), "{}");
}

}  // namespace
}  // namespace sonnarius::windows::testing
