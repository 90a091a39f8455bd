// The crescendo and historical combinations windows over a loaded crescendo and combinations, the
// engine's block run by the test: their buttons in the main window, grids, slider, pages, profile
// files and the questions the main window's close asks.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/system_error.h"
#include "player/windows/combinations_layout.h"
#include "player/windows/combinations_session.h"
#include "player/windows/combinations_window.h"
#include "player/windows/crescendo_layout.h"
#include "player/windows/crescendo_session.h"
#include "player/windows/crescendo_window.h"
#include "player/windows/text_metrics.h"
#include "tests/player/windows/windows/main_frame_fixture.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/common/waiting_fifo.h"
#include "tests/support/gui/artefacts.h"
#include "tests/support/gui/event_loop.h"
#include "tests/support/windows/aids_fixture.h"

namespace sonnarius::windows::testing {
namespace {

using namespace std::chrono_literals;
using registration::CombinationCommand;
using registration::CrescendoCommand;

const wxColour kSoundingCell(222, 243, 229), kSilentCell(248, 250, 251), kProgramSet(220, 243, 224),
    kProgramUnset(248, 249, 250);

class AidWindowsTest : public ::testing::Test {
protected:
    fixtures::TempFolder work;
    LoadedAids aids;
    FakeModel model;
    ScriptedPrompter prompter;
    CrescendoSession crescendo{aids.crescendo, prompter};
    CombinationsSession combinations{aids.combinations, prompter};
    MainFrame* frame = nullptr;

    void SetUp() override {
        buildOrgan(model, 3);
        model.crescendo = &crescendo;
        model.combinations = &combinations;
        model.crescendoShown = true;
        frame = new MainFrame(model, prompter);
        frame->Show();
        gui::testing::runPendingEvents();
    }
    void TearDown() override {
        if (!model.closed) frame->Destroy();
        EXPECT_TRUE(gui::testing::runEventsUntil([this] { return model.closed; }, 2min))
            << "the main window did not close";
    }
    void click(int id) {
        wxCommandEvent event(wxEVT_BUTTON, id);
        frame->GetEventHandler()->ProcessEvent(event);
    }
    CrescendoWindow& openCrescendo() {
        click(kCrescendoButtonId);
        EXPECT_NE(frame->crescendoWindow(), nullptr);
        return *frame->crescendoWindow();
    }
    CombinationsWindow& openCombinations() {
        click(kCombinationsButtonId);
        EXPECT_NE(frame->combinationsWindow(), nullptr);
        return *frame->combinationsWindow();
    }
    // The engine's block, then the window's refresh.
    void run(AidGridWindow& window) {
        aids.block();
        window.refresh();
    }
    wxColour cell(AidGridWindow& window, int x, int y) {
        return pixel(paintToImage(window.panel().GetClientSize(), [&](wxDC& dc) { window.paintGrid(dc); }), x, y);
    }
    std::filesystem::path file(const char* name) { return work.path() / name; }
};

template <typename Control, typename Event>
void send(Control* control, Event&& event) {
    event.SetEventObject(control);
    control->GetEventHandler()->ProcessEvent(event);
}

TEST_F(AidWindowsTest, TheMainWindowsButtonsOpenEachWindowOnceTheAidIsLoaded) {
    frame->tick();
    EXPECT_TRUE(frame->commandButton(1)->IsShown());
    EXPECT_TRUE(frame->commandButton(2)->IsShown());
    EXPECT_TRUE(frame->commandButton(2)->IsEnabled());

    // Before loading (or without the aids in the organ) the buttons explain and open nothing.
    registration::Crescendo noCrescendo;
    registration::RomanticCombinations noCombinations;
    CrescendoSession waitingCrescendo(noCrescendo, prompter);
    CombinationsSession waitingCombinations(noCombinations, prompter);
    model.crescendo = &waitingCrescendo;
    model.combinations = &waitingCombinations;
    model.crescendoShown = false;
    frame->tick();
    EXPECT_FALSE(frame->commandButton(1)->IsShown());
    EXPECT_FALSE(frame->commandButton(2)->IsShown());
    click(kCrescendoButtonId);
    click(kCombinationsButtonId);
    EXPECT_EQ(frame->crescendoWindow(), nullptr);
    EXPECT_EQ(frame->combinationsWindow(), nullptr);
    EXPECT_EQ(prompter.told, (std::vector<std::string>{
                                 "Crescendo: Diese Orgel hat kein aktives Crescendo oder die Logikdatei enthält noch "
                                 "keine Crescendo-Eigenschaften.",
                                 "Kombinationen: Für diese Orgel sind keine historischen Kombinationen konfiguriert "
                                 "oder logic.json wurde nicht neu exportiert."}));
    model.crescendo = &crescendo;
    model.combinations = &combinations;

    CrescendoWindow& window = openCrescendo();
    EXPECT_TRUE(window.IsShown());
    EXPECT_EQ(window.GetTitle().utf8_string(), "Sonnarius – Crescendo");
    EXPECT_EQ(window.statusText(), "Blind – Stufe 0 / 30");
    EXPECT_FALSE(window.Close(false));  // closing hides
    EXPECT_FALSE(window.IsShown());
    EXPECT_EQ(&openCrescendo(), &window);
    EXPECT_TRUE(window.IsShown());
    CombinationsWindow& combos = openCombinations();
    EXPECT_EQ(combos.GetTitle().utf8_string(), "Sonnarius – Freie und feste Kombinationen");
    EXPECT_EQ(&openCombinations(), &combos);
}

TEST_F(AidWindowsTest, CrescendoStagesPageByTheButtonsAndTheArrowKeys) {
    CrescendoWindow& window = openCrescendo();
    struct Step {
        int id;  // a button, or WXK_LEFT / WXK_RIGHT
        std::int32_t firstStage;
    };
    const std::vector<Step> steps = {{kCrescendoNextId, 7},  {kCrescendoNextId, 7}, {kCrescendoPreviousId, 1},
                                     {WXK_RIGHT, 2},         {WXK_RIGHT, 3},        {WXK_LEFT, 2},
                                     {WXK_LEFT, 1},          {WXK_LEFT, 1},         {kCrescendoNextId, 7},
                                     {WXK_RIGHT, 7}};
    // The arrows page while the slider does not have the keyboard.
    window.FindWindow(kCrescendoPreviousId)->SetFocus();
    for (const Step& s : steps) {
        if (s.id == WXK_LEFT || s.id == WXK_RIGHT) {
            wxKeyEvent key(wxEVT_CHAR_HOOK);
            key.m_keyCode = s.id;
            send(&window, key);
        } else {
            window.press(s.id);
        }
        EXPECT_EQ(window.firstStage(), s.firstStage) << s.id;
    }
    // Stage 30 in the last column; a click there sets the coupler's.
    window.clickAt(829, 120 + 25 * 3);
    run(window);
    EXPECT_EQ(crescendo.view()->members[3].stage, 30);
}

TEST_F(AidWindowsTest, ACellClickSetsAMembersStageAndAClickOnItsGreenCellRemovesIt) {
    CrescendoWindow& window = openCrescendo();
    const auto stages = [&] {
        std::vector<std::int32_t> out;
        for (const auto& m : crescendo.view()->members) out.push_back(m.stage);
        return out;
    };
    ASSERT_EQ(stages(), (std::vector<std::int32_t>{1, 2, 3, 0}));
    struct Click {
        int x, y;
        std::vector<std::int32_t> stages;
    };
    const std::vector<Click> clicks = {
        {230 + 25 * 4 + 3, 120 + 25 + 3, {1, 0, 3, 0}},   // Octave's green cell: out of the crescendo
        {230 + 25 * 4 + 3, 120 + 25 + 3, {1, 5, 3, 0}},   // from stage 5
        {230 + 25 * 6 + 3, 120 + 25 + 3, {1, 0, 3, 0}},
        {230 + 25 * 6 + 3, 120 + 25 + 3, {1, 7, 3, 0}},
        {230 + 25 * 2 + 3, 120 + 25 + 3, {1, 3, 3, 0}},   // a cell left of its first: moves it
        {829, 120 + 25 * 3 + 24, {1, 3, 3, 24}},          // the coupler, last visible stage
        {830, 120, {1, 3, 3, 24}},                        // right of the grid
        {300, 119, {1, 3, 3, 24}},                        // the header
        {300, 120 + 25 * 4, {1, 3, 3, 24}},               // below the last member
    };
    for (const Click& c : clicks) {
        window.clickAt(c.x, c.y);
        run(window);
        EXPECT_EQ(stages(), c.stages) << c.x << "," << c.y;
        EXPECT_EQ(aids.crescendo.pendingCommands(), 0u);
    }
    EXPECT_EQ(window.statusText(), "Blind – Stufe 0 / 30 (Belegung geändert)");
    // Painted: Octave sounds from stage 3, not at stage 2.
    EXPECT_EQ(cell(window, 230 + 25 * 2 + 2, 120 + 25 + 2), kSoundingCell);
    EXPECT_EQ(cell(window, 230 + 25 * 1 + 2, 120 + 25 + 2), kSilentCell);

    // The organ's stages come back.
    window.press(kCrescendoDefaultsId);
    run(window);
    EXPECT_EQ(stages(), (std::vector<std::int32_t>{1, 2, 3, 0}));
}

TEST_F(AidWindowsTest, DraggingTheSliderMovesTheStageShownAndTheEnableBoxSwitchesTheCrescendo) {
    CrescendoWindow& window = openCrescendo();
    wxSlider* slider = window.slider();
    slider->SetValue(1000);
    send(slider, wxScrollEvent(wxEVT_SCROLL_THUMBTRACK, kCrescendoSliderId, 1000));
    send(slider, wxCommandEvent(wxEVT_SLIDER, kCrescendoSliderId));
    EXPECT_TRUE(window.dragging());
    // The timer leaves a slider being dragged alone, though the view still says 0.
    window.refresh();
    EXPECT_EQ(slider->GetValue(), 1000);
    run(window);
    EXPECT_EQ(window.statusText(), "Blind – Stufe 30 / 30");
    EXPECT_TRUE(aids.get("stop_c.crescendo_active"));

    send(slider, wxScrollEvent(wxEVT_SCROLL_THUMBRELEASE, kCrescendoSliderId, 1000));
    slider->SetValue(50);  // 0.05: stage 1 of 30 (above 1/30 + 0.002)
    send(slider, wxCommandEvent(wxEVT_SLIDER, kCrescendoSliderId));
    run(window);
    EXPECT_EQ(window.statusText(), "Blind – Stufe 1 / 30");
    EXPECT_TRUE(aids.get("stop_a.crescendo_active"));
    EXPECT_FALSE(aids.get("stop_b.crescendo_active"));

    // A position set elsewhere moves the slider that nobody drags.
    CrescendoCommand move;
    move.kind = CrescendoCommand::SetPosition;
    move.value = 0.5;
    ASSERT_TRUE(aids.crescendo.postCommand(move));
    run(window);
    EXPECT_EQ(slider->GetValue(), 500);

    wxCheckBox* enable = window.enableBox();
    EXPECT_TRUE(enable->IsChecked());
    enable->SetValue(false);
    send(enable, wxCommandEvent(wxEVT_CHECKBOX, kCrescendoEnableId));
    run(window);
    EXPECT_FALSE(crescendo.view()->enabled);
    EXPECT_FALSE(aids.get("stop_a.crescendo_active"));
    enable->SetValue(true);
    send(enable, wxCommandEvent(wxEVT_CHECKBOX, kCrescendoEnableId));
    run(window);
    EXPECT_TRUE(enable->IsChecked());
    EXPECT_TRUE(aids.get("stop_a.crescendo_active"));
}

TEST_F(AidWindowsTest, CrescendoProfilesSaveAndLoadAndAFailedLoadLeavesTheChangesUnsaved) {
    CrescendoWindow& window = openCrescendo();
    const auto saved = file("stages.json");
    const int coupler = 120 + 25 * 3;
    window.clickAt(230 + 25 * 3, coupler);  // the coupler from stage 4
    // Saving while the change waits for the engine writes nothing.
    prompter.files = {saved.string()};
    window.press(kCrescendoSaveId);
    EXPECT_EQ(prompter.told.back(), "Crescendo: Eine Crescendoänderung wird noch verarbeitet. Bitte erneut speichern.");
    EXPECT_FALSE(std::filesystem::exists(saved));
    run(window);
    window.press(kCrescendoSaveId);
    ASSERT_TRUE(std::filesystem::exists(saved));
    EXPECT_EQ(fixtures::readWholeFile(saved), crescendo.view()->profileText);
    EXPECT_EQ(prompter.choices.back().defaultPath, "crescendo.profile.json");
    EXPECT_EQ(prompter.choices.back().filterName, "Crescendo-Profile (*.json)");
    window.refresh();
    EXPECT_EQ(window.statusText(), "Blind – Stufe 0 / 30");

    // A change, then loading the file: the question first, No discards.
    window.clickAt(230 + 25 * 9, coupler);
    run(window);
    EXPECT_EQ(window.statusText(), "Blind – Stufe 0 / 30 (Belegung geändert)");
    prompter.answers = {Answer::No};
    prompter.files = {saved.string()};
    window.press(kCrescendoLoadId);
    EXPECT_EQ(prompter.asked.back(), "Crescendobelegung: Crescendobelegung wurde geändert. Speichern?");
    EXPECT_TRUE(crescendo.loadPending());
    run(window);
    EXPECT_FALSE(crescendo.loadPending());
    EXPECT_EQ(crescendo.view()->members[3].stage, 4);
    EXPECT_EQ(crescendo.lastProfilePath(), saved);
    EXPECT_EQ(window.statusText(), "Blind – Stufe 0 / 30");
    EXPECT_EQ(prompter.choices.back().defaultPath, saved.string());

    // Another organ's profile: the error in the status line, and the change stays unsaved.
    const auto foreign = file("foreign.json");
    fixtures::writeWholeFile(foreign, LoadedAids::foreignCrescendoProfile(30));
    window.clickAt(230 + 25 * 9, coupler);
    run(window);
    prompter.answers = {Answer::No};
    prompter.files = {foreign.string()};
    window.press(kCrescendoLoadId);
    run(window);
    EXPECT_FALSE(crescendo.loadPending());
    EXPECT_EQ(window.statusText(),
              "Blind – Stufe 0 / 30 (Belegung geändert) | FEHLER: Falsche Orgel oder nicht unterstütztes "
              "Crescendo-Profil");
    EXPECT_EQ(crescendo.lastProfilePath(), saved);
    EXPECT_TRUE(crescendo.unsaved());
    // Cancel at the question loads nothing.
    prompter.answers = {Answer::Cancel};
    prompter.files = {saved.string()};
    window.press(kCrescendoLoadId);
    EXPECT_FALSE(crescendo.loadPending());
    EXPECT_EQ(prompter.files.size(), 1u);
}

TEST_F(AidWindowsTest, ClosingTheMainWindowAsksAboutUnsavedCombinationsThenTheCrescendo) {
    CrescendoWindow& stages = openCrescendo();
    CombinationsWindow& programs = openCombinations();
    stages.clickAt(230 + 25 * 5, 120);
    programs.clickAt(240 + 5, programs.gridTop() + 5);
    aids.block();
    const auto atClose = file("at-close.json");

    // Cancel keeps the window; so does Yes whose file dialog is cancelled.
    prompter.answers = {Answer::Cancel};
    EXPECT_FALSE(frame->Close(false));
    EXPECT_EQ(model.closeChecks, (std::vector<std::string>{"combinations"}));
    prompter.answers = {Answer::Yes};
    EXPECT_FALSE(frame->Close(false));
    EXPECT_EQ(prompter.asked, (std::vector<std::string>{"Kombinationen: Kombinationsbelegung wurde geändert. Speichern?",
                                                        "Kombinationen: Kombinationsbelegung wurde geändert. Speichern?"}));
    // No for the combinations, Yes for the crescendo, which saves and lets the window close.
    model.closeChecks.clear();
    prompter.answers = {Answer::No, Answer::Yes};
    prompter.files = {atClose.string()};
    EXPECT_TRUE(frame->Close(false));
    EXPECT_EQ(model.closeChecks, (std::vector<std::string>{"combinations", "crescendo"}));
    EXPECT_EQ(prompter.asked.back(), "Crescendobelegung: Crescendobelegung wurde geändert. Speichern?");
    EXPECT_EQ(fixtures::readWholeFile(atClose), crescendo.view()->profileText);
    // The "No" is kept for the run's end: the combinations' stored profile stays as it was.
    EXPECT_TRUE(combinations.discardedAtClose());
    EXPECT_FALSE(crescendo.discardedAtClose());
    EXPECT_TRUE(gui::testing::runEventsUntil([this] { return model.closed; }, 2min));
}

// A FIFO chosen in a "Laden …" dialog is refused at once with the reason, and nothing is posted:
// the window never waits for a writer.
TEST_F(AidWindowsTest, AFifoChosenToLoadIsRefusedWithoutWaiting) {
    CrescendoWindow& stages = openCrescendo();
    CombinationsWindow& programs = openCombinations();
    fixtures::WaitingFifo fifo(work.path() / "profile.json");
    prompter.files = {fifo.path().string(), fifo.path().string()};
    stages.press(kCrescendoLoadId);
    programs.press(kCombinationsLoadId);
    EXPECT_FALSE(fifo.readerWaited());
    EXPECT_FALSE(crescendo.loadPending());
    EXPECT_FALSE(combinations.loadPending());
    EXPECT_EQ(aids.crescendo.pendingCommands(), 0u);
    EXPECT_EQ(aids.combinations.pendingCommands(), 0u);
    ASSERT_EQ(prompter.failed.size(), 2u);
    EXPECT_EQ(prompter.failed[0],
              "Crescendo: Registrierungsprofil kann nicht gelesen werden (keine reguläre Datei, sondern ein FIFO):\n" +
                  fifo.path().string());
    EXPECT_EQ(prompter.failed[1],
              "Kombinationen: Registrierungsprofil kann nicht gelesen werden (keine reguläre Datei, sondern ein "
              "FIFO):\n" +
                  fifo.path().string());
}

// What the boxes say of a profile file that cannot be read or saved is in the windows' language,
// as all their texts are (it was English: "Cannot read registration profile (not a regular file
// (a FIFO)): ..."); a system error keeps the system's own words after its number.
TEST_F(AidWindowsTest, AProfileFileThatCannotBeReadOrSavedIsSaidInTheWindowsLanguage) {
    CrescendoWindow& stages = openCrescendo();
    CombinationsWindow& programs = openCombinations();
    const auto folder = file("a-folder.json");
    std::filesystem::create_directories(folder);
    const auto large = file("large.json");
    fixtures::writeWholeFile(large, "");
    std::filesystem::resize_file(large, 8'388'609);
    const auto missing = work.path() / "no-such-folder" / "stages.json";
    const std::string noFolder = "Systemfehler 2 (Datei oder Ordner nicht gefunden)";
    struct Case {
        bool save;
        std::filesystem::path path;
        std::string reason;  // after "<caption>: <first line>"
    };
    const Case cases[] = {
        {false, folder, "Registrierungsprofil kann nicht gelesen werden (keine reguläre Datei, sondern ein Ordner):\n" +
                            folder.string()},
        {false, large, "Registrierungsprofil kann nicht gelesen werden (größer als 8 MiB):\n" + large.string()},
        {false, missing,
         "Registrierungsprofil kann nicht gelesen werden (nicht zu öffnen: " + noFolder + "):\n" + missing.string()},
        {true, folder, "konnte nicht gespeichert werden.\n" + folder.string() + ": keine reguläre Datei, sondern ein Ordner"},
        {true, missing, "konnte nicht gespeichert werden.\n" + missing.string() + ": im Ordner " +
                            missing.parent_path().string() + " kann keine Datei angelegt werden: " + noFolder},
    };
    for (const Case& c : cases) {
        for (AidGridWindow* window : {static_cast<AidGridWindow*>(&stages), static_cast<AidGridWindow*>(&programs)}) {
            const bool isCrescendo = window == &stages;
            prompter.failed.clear();
            prompter.files = {c.path.string()};
            if (isCrescendo) {
                stages.press(c.save ? kCrescendoSaveId : kCrescendoLoadId);
            } else {
                programs.press(c.save ? kCombinationsSaveId : kCombinationsLoadId);
            }
            const std::string caption = isCrescendo ? "Crescendo: " : "Kombinationen: ";
            const std::string first = !c.save ? "" : isCrescendo ? "Crescendo-Profil " : "Kombinationsprofil ";
            ASSERT_EQ(prompter.failed.size(), 1u) << c.path;
            EXPECT_EQ(prompter.failed[0], caption + first + c.reason);
        }
    }
}

TEST_F(AidWindowsTest, TriggersMarkTheSelectedCombinationAndTheGridTogglesPrograms) {
    CombinationsWindow& window = openCombinations();
    // Ten combinations: two rows of triggers, the status line and the names below them, then the grid.
    EXPECT_EQ(window.gridTop(), 70 + 96 + 31);
    ASSERT_NE(window.trigger(9), nullptr);
    EXPECT_EQ(window.trigger(8)->GetPosition(), wxPoint(12, 72));
    EXPECT_EQ(window.trigger(9)->GetLabel().utf8_string(), "Piano");
    EXPECT_EQ(window.statusText(), "Werkseinstellung / gespeicherte Belegung");

    send(window.trigger(3), wxCommandEvent(wxEVT_BUTTON, kCombinationsFirstTriggerId + 3));
    aids.settle();
    window.refresh();
    EXPECT_EQ(window.trigger(3)->GetLabel().utf8_string(), "● f3");
    EXPECT_EQ(window.trigger(4)->GetLabel().utf8_string(), "f4");
    window.press(kCombinationsReleaseId);
    aids.settle();
    window.refresh();
    EXPECT_EQ(window.trigger(3)->GetLabel().utf8_string(), "f3");

    const std::int32_t top = window.gridTop();
    const auto program = [&](std::size_t combination, std::size_t sw) {
        return combinations.view()->programs[combination * 4 + sw] != 0;
    };
    window.clickAt(240 + 3, top + 26 + 3);  // f0, Octave
    run(window);
    EXPECT_TRUE(program(0, 1));
    EXPECT_EQ(window.statusText(), "Belegung geändert");
    EXPECT_EQ(cell(window, 240 + 3, top + 26 + 3), kProgramSet);
    EXPECT_EQ(cell(window, 240 + 3, top + 3), kProgramUnset);
    window.clickAt(988, top);  // the seventh column: f6
    run(window);
    EXPECT_TRUE(program(6, 0));
    window.clickAt(989, top);
    window.clickAt(240, top + 26 * 4);  // below the coupler
    EXPECT_EQ(aids.combinations.pendingCommands(), 0u);
    // The second page shows columns 4 .. 10: Piano is the last; its Prinzipal goes off.
    window.press(kCombinationsNextId);
    EXPECT_EQ(window.firstColumn(), 3);
    window.press(kCombinationsNextId);
    EXPECT_EQ(window.firstColumn(), 3);
    window.clickAt(988, top);
    run(window);
    EXPECT_FALSE(program(9, 0));
    window.press(kCombinationsPreviousId);
    EXPECT_EQ(window.firstColumn(), 0);

    // A free combination set and triggered draws its program.
    send(window.trigger(0), wxCommandEvent(wxEVT_BUTTON, kCombinationsFirstTriggerId));
    aids.settle();
    EXPECT_TRUE(aids.get("romantic_combo_f0.selected"));
    EXPECT_TRUE(aids.get("romantic_program_f0_stop_b.active"));

    window.press(kCombinationsFactoryId);
    run(window);
    EXPECT_FALSE(program(0, 1));
    EXPECT_TRUE(program(9, 0));
    EXPECT_EQ(window.statusText(), "Werkseinstellung / gespeicherte Belegung");
}

TEST_F(AidWindowsTest, CombinationProfilesSaveAndLoadAndAFullRingIsTold) {
    CombinationsWindow& window = openCombinations();
    const auto saved = file("programs.json");
    window.clickAt(240 + 107 * 2 + 3, window.gridTop() + 26 * 2 + 3);  // f2, Mixtur
    run(window);
    EXPECT_EQ(window.statusText(), "Belegung geändert");
    prompter.files = {saved.string()};
    window.press(kCombinationsSaveId);
    EXPECT_EQ(fixtures::readWholeFile(saved), combinations.view()->profileText);
    EXPECT_EQ(prompter.choices.back().defaultPath, "combinations.profile.json");
    window.refresh();
    // Saved: the programs differ from those loaded, yet nothing is unsaved.
    EXPECT_EQ(window.statusText(), "Werkseinstellung / gespeicherte Belegung");

    window.press(kCombinationsFactoryId);
    run(window);
    EXPECT_FALSE(combinations.view()->programs[2 * 4 + 2]);
    prompter.files = {saved.string()};
    window.press(kCombinationsLoadId);
    EXPECT_TRUE(prompter.asked.empty());  // nothing differs from what was loaded
    run(window);
    EXPECT_FALSE(combinations.loadPending());
    EXPECT_TRUE(combinations.view()->programs[2 * 4 + 2]);
    EXPECT_EQ(combinations.lastProfilePath(), saved);

    // A save while a command waits is refused with a warning.
    window.clickAt(240 + 3, window.gridTop() + 3);
    window.press(kCombinationsSaveId);
    EXPECT_EQ(prompter.warned.back(), "Kombinationen: Eine Kombination wird noch verarbeitet. Bitte erneut speichern.");
    aids.block();

    CombinationCommand release;
    release.kind = CombinationCommand::Release;
    for (std::uint32_t i = 0; i < registration::RomanticCombinations::kRingSize; ++i)
        ASSERT_TRUE(aids.combinations.postCommand(release));
    window.press(kCombinationsFirstTriggerId + 1);
    EXPECT_EQ(prompter.warned.back(), "Kombinationen: Befehlspuffer ist voll.");
}

// The crescendo window's hint shows every line it wraps to at the default font, between the
// slider and the grid's stage header, beside the load and "<" buttons.
TEST_F(AidWindowsTest, TheCrescendoHintHoldsItsLinesAtTheDefaultFont) {
    CrescendoWindow& stages = openCrescendo();
    wxStaticText* hint = nullptr;
    for (wxWindow* child : stages.panel().GetChildren())
        if (auto* text = dynamic_cast<wxStaticText*>(child); text != nullptr && text->GetLabel().utf8_string() == kCrescendoHint)
            hint = text;
    ASSERT_NE(hint, nullptr);
    const TextMetrics font = metricsOf(stages.panel());  // the hint has its panel's font
    const wxRect r = hint->GetRect();
    const std::int32_t lines = wrappedLines(font, kCrescendoHint, r.GetWidth());
    EXPECT_GE(lines, 1);
    EXPECT_GE(r.GetHeight(), lines * font.lineHeight);
    EXPECT_LE(r.GetBottom(), stages.layout().headerTop - 1);
    EXPECT_FALSE(r.Intersects(stages.panel().FindWindow(kCrescendoLoadId)->GetRect()));
    EXPECT_FALSE(r.Intersects(stages.panel().FindWindow(kCrescendoPreviousId)->GetRect()));
}

TEST_F(AidWindowsTest, ScreenshotsOfTheCrescendoAndCombinationsWindows) {
    CrescendoWindow& stages = openCrescendo();
    stages.clickAt(230 + 25 * 4, stages.layout().gridTop + 25);
    stages.slider()->SetValue(100);
    send(stages.slider(), wxCommandEvent(wxEVT_SLIDER, kCrescendoSliderId));
    run(stages);
    gui::testing::runPendingEvents();  // one pass: the slider's own work; the capture waits for the screen
    EXPECT_EQ(gui::testing::saveScreenshot(stages, "player-windows", "crescendo-window"), "");

    CombinationsWindow& programs = openCombinations();
    programs.clickAt(240 + 3, programs.gridTop() + 26 + 3);
    programs.press(kCombinationsFirstTriggerId + 9);
    aids.settle();
    programs.refresh();
    gui::testing::runPendingEvents();  // one pass: the refresh's own work; the capture waits for the screen
    EXPECT_EQ(gui::testing::saveScreenshot(programs, "player-windows", "combinations-window"), "");
}

}  // namespace
}  // namespace sonnarius::windows::testing
