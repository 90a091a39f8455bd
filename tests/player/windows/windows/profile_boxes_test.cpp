// The boxes of every profile a window loads (the setter's, the crescendo's, the combinations' and
// the voicing's), each window's load button pressed as a person does: a file that cannot be read
// and a text the aid refuses are each named in the window's box with the file and the reason. A
// crescendo or setter profile cut short said only "FEHLER: Unerwartetes Ende des JSON-Textes an
// JSON-Position 10" in the window's status line, without the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "player/windows/combinations_layout.h"
#include "player/windows/combinations_window.h"
#include "player/windows/crescendo_layout.h"
#include "player/windows/crescendo_window.h"
#include "player/windows/setter_frame.h"
#include "player/windows/setter_panel.h"
#include "player/windows/voicing_layout.h"
#include "player/windows/voicing_window.h"
#include "tests/player/windows/windows/tool_windows_fixture.h"
#include "tests/support/base/scoped_process_services.h"
#include "tests/support/common/waiting_fifo.h"
#include "tests/support/platform/scoped_platform_services.h"

namespace sonnarius::windows::testing {
namespace {

class ProfileBoxes : public ToolWindows {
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

TEST_F(ProfileBoxes, EveryProfileAWindowCannotUseIsNamedInItsBoxWithTheFileAndTheReason) {
    fixtures::ScopedPlatformServices platformServices;
    fixtures::ScopedProcessServices processServices;
    fixtures::CurrentFolder here(work.path());  // where the start log lies
    struct Window {
        const char* caption;
        std::function<void()> load;  // opens the window and presses its load button
        const char* notLoaded;       // the box's first line for a refused text
        const char* cannotRead;      // ... and for a file that cannot be read
    };
    const char* registration = "Registrierungsprofil nicht geladen. Die bisherige Belegung bleibt erhalten.";
    const char* registrationRead = "Registrierungsprofil kann nicht gelesen werden";
    const Window windows[] = {
        {"Setzer",
         [&] {
             click(kSetterButtonId);
             ASSERT_NE(frame->setterFrame(), nullptr);
             frame->setterFrame()->press(kSetterLoadId);  // a piston of its own, as a click presses it
         },
         registration, registrationRead},
        {"Crescendo",
         [&] {
             click(kCrescendoButtonId);
             ASSERT_NE(frame->crescendoWindow(), nullptr);
             press(*frame->crescendoWindow(), kCrescendoLoadId);
         },
         registration, registrationRead},
        {"Kombinationen",
         [&] {
             click(kCombinationsButtonId);
             ASSERT_NE(frame->combinationsWindow(), nullptr);
             press(*frame->combinationsWindow(), kCombinationsLoadId);
         },
         registration, registrationRead},
        {"Voicing",
         [&] {
             click(kVoicingButtonId);
             ASSERT_NE(frame->voicingWindow(), nullptr);
             press(*frame->voicingWindow(), kLoadProfileId);
         },
         "Voicing nicht geladen. Bisherige Einstellungen bleiben erhalten.", "Voicing-Profil kann nicht gelesen werden"},
    };
    const std::filesystem::path cut = work.path() / "cut.json";
    fixtures::writeWholeFile(cut, "{\"oops\": ");
    const std::filesystem::path pipe = work.path() / "pipe.json";
    for (const Window& w : windows) {
        SCOPED_TRACE(w.caption);
        // Cut short: the aid refuses the text.
        prompter.failed.clear();
        prompter.files = {cut.string()};
        prompter.answers = {Answer::No};  // changes not saved before a load are dropped
        w.load();
        prompter.answers.clear();
        ASSERT_EQ(prompter.failed.size(), 1u) << ::testing::PrintToString(prompter.told);
        EXPECT_EQ(prompter.failed[0], std::string(w.caption) + ": " + w.notLoaded + "\n" + cut.string() +
                                          ": Unerwartetes Ende des JSON-Textes an JSON-Position 9");
        // A FIFO: never read, never waited on.
        std::optional<fixtures::WaitingFifo> fifo(std::in_place, pipe);
        prompter.failed.clear();
        prompter.files = {pipe.string()};
        prompter.answers = {Answer::No};
        w.load();
        prompter.answers.clear();
        EXPECT_FALSE(fifo->readerWaited());
        ASSERT_EQ(prompter.failed.size(), 1u) << ::testing::PrintToString(prompter.told);
        EXPECT_EQ(prompter.failed[0], std::string(w.caption) + ": " + w.cannotRead +
                                          " (keine reguläre Datei, sondern ein FIFO):\n" + pipe.string());
    }
    // The aids' own status lines still say what their last load did.
    aids.settle();
    rig.drain();
    EXPECT_NE(rig.setter.statusText(), "");
    EXPECT_NE(aids.crescendo.view()->errorText, "");
}

}  // namespace
}  // namespace sonnarius::windows::testing
