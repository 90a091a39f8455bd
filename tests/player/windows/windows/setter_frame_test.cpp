/*
 * Drives the setter window of the main window against a fake model, a loaded setter rig and a
 * prompter that replays scripted answers. A press on a piston posts a command to the setter's
 * queue; rig.drain() works the queue off, and setter.refresh() then brings the result into the
 * window's texts and faces, so tests check after those two calls in that order. The fixture's
 * session links the window to the rig's setter and to the prompter, which records what was told,
 * warned and asked. The cases cover opening and hiding, storing and recalling, the sequencer, a
 * full queue and closing with unsaved stores.
 */
#include <gtest/gtest.h>

#include <wx/app.h>

#include <chrono>

#include "player/windows/setter_frame.h"
#include "player/windows/setter_session.h"
#include "player/windows/toggle_button.h"
#include "tests/support/windows/setter_fixture.h"
#include "tests/player/windows/windows/main_frame_fixture.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/gui/artefacts.h"
#include "tests/support/gui/event_loop.h"

namespace sonnarius::windows::testing {
namespace {

using namespace std::chrono_literals;
using registration::SetterCommand;

// Compared for exact equality with the pixel that face() reads, so a change to the button's
// colours must be repeated here.
const wxColour kLitPiston(63, 144, 98), kDarkPiston(223, 229, 233);

class SetterFrameTest : public ::testing::Test {
protected:
    fixtures::TempFolder work;
    LoadedSetter rig;
    FakeModel model;
    ScriptedPrompter prompter;
    // Built from rig.setter and prompter, so it must stay declared after both: members are
    // constructed in declaration order and destroyed in reverse.
    SetterSession session{rig.setter, prompter};
    MainFrame* frame = nullptr;

    void SetUp() override {
        ASSERT_TRUE(rig.loaded);
        buildOrgan(model, 3);
        // The third manual and the session go into the model before MainFrame is built from it;
        // the window size and piston expected in the first test count on manual 3.
        model.organDoc.manuals[3] = {3, 36, 96, "Schwellwerk"};
        model.session = &session;
        frame = new MainFrame(model, prompter);
        frame->Show();
        gui::testing::runPendingEvents();
    }
    // A test that closed the main window itself has already set model.closed, so Destroy is
    // skipped. Otherwise the event loop must run until the window is gone, because the model and
    // session it uses are destroyed right after this.
    void TearDown() override {
        if (!model.closed) frame->Destroy();
        EXPECT_TRUE(gui::testing::runEventsUntil([this] { return model.closed; }, 2min))
            << "the main window did not close";
    }
    SetterFrame& openSetter() {
        wxCommandEvent click(wxEVT_BUTTON, kSetterButtonId);
        frame->GetEventHandler()->ProcessEvent(click);
        EXPECT_NE(frame->setterFrame(), nullptr);
        return *frame->setterFrame();
    }
    // Renders the button into an image of its own instead of capturing the screen, so the result
    // does not depend on when the window was last painted. The pixel at (4, 4) stands for the face
    // colour.
    wxColour face(SetterFrame& setter, int id) {
        ToggleButton& b = *setter.button(id);
        return pixel(paintToImage(b.GetClientSize(), [&](wxDC& dc) { b.render(dc); }), 4, 4);
    }
};

TEST_F(SetterFrameTest, TheSetterButtonOpensOneWindowSizedToItsPanel) {
    SetterFrame& setter = openSetter();
    EXPECT_TRUE(setter.IsShown());
    EXPECT_EQ(setter.GetTitle().utf8_string(), "Sonnarius – Kombinationen");
    EXPECT_EQ(setter.GetClientSize(), wxSize(800, 413));  // manuals 1, 2 and 3
    EXPECT_NE(setter.button(6300 + 16 * 3 + 1), nullptr);
    EXPECT_EQ(setter.positionText(), "000");
    EXPECT_EQ(setter.statusText(), "Bereit: SET, dann einen Piston wählen, um die Registrierung zu speichern");

    // Closing hides it; the button shows the same window again.
    EXPECT_FALSE(setter.Close(false));
    EXPECT_FALSE(setter.IsShown());
    // Comparing addresses shows that the window was hidden and reused, not built anew.
    EXPECT_EQ(&openSetter(), &setter);
    EXPECT_TRUE(setter.IsShown());
    EXPECT_TRUE(prompter.told.empty());
}

TEST_F(SetterFrameTest, BeforeTheSetterIsLoadedTheButtonExplainsAndOpensNothing) {
    registration::Setter unloaded;
    SetterSession waiting(unloaded, prompter);
    model.session = &waiting;
    wxCommandEvent click(wxEVT_BUTTON, kSetterButtonId);
    frame->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(frame->setterFrame(), nullptr);
    ASSERT_EQ(prompter.told.size(), 1u);
    EXPECT_EQ(prompter.told[0], "Setzer: Zuerst die Orgel mit logicjson laden. Der Setzer wird initialisiert.");
    // The local session ends with this test while the frame lives until TearDown, so the model is
    // pointed back at the fixture's session first.
    model.session = &session;
}

TEST_F(SetterFrameTest, SetThenGeneralThreeStoresLightsThePistonAndDisarms) {
    SetterFrame& setter = openSetter();
    rig.logic.values = {true, true, false};
    setter.press(kSetterSetId);
    EXPECT_TRUE(setter.setArmed());
    EXPECT_EQ(setter.statusText(), "SET aktiv: nächsten Piston zum Speichern wählen");
    EXPECT_EQ(face(setter, kSetterSetId), kLitPiston);

    setter.press(kSetterGeneralBaseId + 3);
    EXPECT_FALSE(setter.setArmed());
    EXPECT_EQ(setter.statusText(), "Bereit: SET, dann einen Piston wählen, um die Registrierung zu speichern");
    // One command after two presses: SET only arms the window, and the piston press posts the
    // store. SET is disarmed on posting, before the setter has processed anything.
    EXPECT_EQ(rig.setter.pendingCommands(), 1u);
    rig.drain();
    setter.refresh();
    EXPECT_EQ(face(setter, kSetterGeneralBaseId + 3), kLitPiston);
    EXPECT_EQ(face(setter, kSetterGeneralBaseId + 4), kDarkPiston);
    EXPECT_TRUE(session.unsaved());

    // Stops pushed off by hand unlight it; the piston draws them again and lights.
    rig.logic.values = {false, false, false};
    // No press came before this drain; it is still needed, with the refresh, for the changed stop
    // values to reach the piston's face.
    rig.drain();
    setter.refresh();
    EXPECT_EQ(face(setter, kSetterGeneralBaseId + 3), kDarkPiston);
    setter.press(kSetterGeneralBaseId + 3);
    rig.drain();
    setter.refresh();
    EXPECT_EQ(rig.logic.values, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(face(setter, kSetterGeneralBaseId + 3), kLitPiston);
}

TEST_F(SetterFrameTest, TheSequencerShowsItsPositionAndTheDigitLastChosen) {
    SetterFrame& setter = openSetter();
    setter.press(kSetterFirstStepId + 5);  // +10
    setter.press(kSetterFirstStepId + 5);
    // Two presses of +10 give 20, and digit 7 replaces the units: 027.
    setter.press(kSetterFirstDigitId + 7);
    rig.drain();
    setter.refresh();
    EXPECT_EQ(setter.positionText(), "027");
    EXPECT_EQ(face(setter, kSetterFirstDigitId + 7), kLitPiston);
    // The button after digit 9 goes on to the next ten, here from 27 to 30.
    setter.press(kSetterFirstDigitId + 10);
    rig.drain();
    setter.refresh();
    EXPECT_EQ(setter.positionText(), "030");
    EXPECT_EQ(face(setter, kSetterFirstDigitId + 10), kLitPiston);
    // Position 030 ends in 0, yet digit 0 stays dark: the light follows the button last pressed,
    // not the number shown.
    EXPECT_EQ(face(setter, kSetterFirstDigitId), kDarkPiston);

    // A failed command shows the setter's message until the next one succeeds.
    rig.setter.postCommand(rig.command(SetterCommand::General, 11));
    rig.drain();
    setter.refresh();
    EXPECT_EQ(setter.statusText(), "Unbekannter Piston: 11");
    setter.press(kSetterFirstStepId + 3);  // back to step 0
    rig.drain();
    setter.refresh();
    EXPECT_EQ(setter.statusText(), "Bereit: SET, dann einen Piston wählen, um die Registrierung zu speichern");
    EXPECT_EQ(setter.positionText(), "000");
}

TEST_F(SetterFrameTest, ARefusedPostWarnsAndKeepsSetArmed) {
    SetterFrame& setter = openSetter();
    // Fills the queue to its capacity without draining, so the piston press below finds no room
    // for its command.
    for (std::uint32_t i = 0; i < registration::Setter::kRingSize; ++i)
        ASSERT_TRUE(rig.setter.postCommand(rig.command(SetterCommand::Step, 1)));
    setter.press(kSetterSetId);
    setter.press(kSetterGeneralBaseId + 1);
    // The store was not accepted, so SET stays armed and the piston can be pressed again without
    // arming anew.
    EXPECT_TRUE(setter.setArmed());
    ASSERT_EQ(prompter.warned.size(), 1u);
    EXPECT_EQ(prompter.warned[0], "Setzer: Setzer noch nicht geladen oder Befehlswarteschlange voll.");
}

TEST_F(SetterFrameTest, ClosingTheMainWindowAsksTheOtherWindowsThenAboutUnsavedStores) {
    SetterFrame& setter = openSetter();
    setter.press(kSetterSetId);
    setter.press(kSetterGeneralBaseId + 2);
    // Commands still queued: the window stays, nothing else is asked.
    EXPECT_FALSE(frame->Close(false));
    EXPECT_EQ(prompter.told.back(), "Setzer: Setzeraktionen werden noch verarbeitet. Bitte Schließen erneut ausführen.");
    rig.drain();

    // The crescendo's question keeps it open before the setter is asked.
    model.keepCrescendo = false;
    // Forgets the checks recorded by earlier close attempts, so the list below holds those of the
    // next attempt alone.
    model.closeChecks.clear();
    EXPECT_FALSE(frame->Close(false));
    // The order matters: combinations agrees, crescendo refuses, and the closing stops there
    // without a question about the setter's stores.
    EXPECT_EQ(model.closeChecks, (std::vector<std::string>{"combinations", "crescendo"}));
    EXPECT_TRUE(prompter.asked.empty());
    model.keepCrescendo = true;

    // Yes saves through the setter's own dialog; cancelling that dialog keeps the window.
    prompter.answers = {Answer::Yes};
    // The question is answered with Yes, but no file is scripted, which counts as a cancelled file
    // dialog.
    EXPECT_FALSE(frame->Close(false));
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0],
              "Sonnarius Kombinationen: Setzerbelegungen wurden geändert. Soll das Setzerprofil gespeichert werden?");
    const auto file = work.path() / "at-close.json";
    // The answer is scripted afresh for the second attempt, this time with a file to save to.
    prompter.answers = {Answer::Yes};
    prompter.files = {file.string()};
    EXPECT_TRUE(frame->Close(false));
    // Closing succeeds only with the profile on disk, identical to what the setter itself gives
    // out.
    EXPECT_EQ(fixtures::readWholeFile(file), *rig.setter.profileJson());
    EXPECT_TRUE(gui::testing::runEventsUntil([this] { return model.closed; }, 2min));
}

TEST_F(SetterFrameTest, ScreenshotOfTheSetterWindow) {
    SetterFrame& setter = openSetter();
    rig.logic.values = {true, false, true};
    setter.press(kSetterSetId);
    setter.press(kSetterGeneralBaseId + 3);
    rig.drain();
    setter.refresh();
    gui::testing::runPendingEvents();  // one pass: the refresh's own work; the capture waits for the screen
    EXPECT_EQ(gui::testing::saveScreenshot(setter, "player-windows", "setter-window"), "");
}

}  // namespace
}  // namespace sonnarius::windows::testing
