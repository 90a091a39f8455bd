// Every box and dialog of the player inside the screen's work area (ctest runs this suite alone on a
// screen of 800 x 600 and on one of 1366 x 768 at GDK_SCALE=2): each opened as the program opens it,
// then judged from the X server: where it lies with its frame, against the work area the window
// manager publishes, and whether it is drawn there. The desktop's file dialog opened 816 pixels
// wide on an 800 pixel screen, and 854 high at scale 2, where the work area holds 768.
#include <gtest/gtest.h>

#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <filesystem>
#include <functional>
#include <string>

#include "player/windows/custom_temperament_window.h"
#include "player/windows/player_window.h"
#include "player/windows/temperament_form.h"
#include "player/windows/tuning_layout.h"
#include "player/windows/voicing_layout.h"
#include "player/windows/voicing_window.h"
#include "player/windows/window_texts.h"
#include "tests/player/windows/windows/tool_windows_fixture.h"
#include "tests/support/common/temp_folder.h"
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
