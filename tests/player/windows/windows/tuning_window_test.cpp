// The tuning and custom temperament windows, opened from the main window and driven by events.
#include <gtest/gtest.h>

#include <wx/display.h>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>

#include "player/designer/live_voicing_intake.h"
#include "player/settings/player_settings.h"
#include "player/windows/custom_temperament_window.h"
#include "player/windows/tuning_window.h"
#include "player/windows/voicing_window.h"
#include "player/windows/window_rect.h"
#include "tests/player/windows/windows/main_frame_fixture.h"
#include "tests/support/base/scoped_process_services.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/gui/artefacts.h"
#include "tests/support/gui/event_loop.h"
#include "tests/support/platform/scoped_platform_services.h"

namespace sonnarius::windows::testing {
namespace {

using namespace std::chrono_literals;

// The fake model with organ settings of the test's own: tuning loaded, stored in a temporary
// settings folder.
class TuningModel final : public MainWindowModel {
public:
    // Both are references, so this model only views the fixture's objects. The fixture declares
    // `fake` and `player` ahead of its `model`, which makes them exist before it and outlive it.
    FakeModel& base;
    settings::PlayerSettings& player;
    TuningModel(FakeModel& b, settings::PlayerSettings& p) : base(b), player(p) {}
    const organ::Organ* organ() const override { return base.organ(); }
    program::RegisterTables& tables() override { return base.tables(); }
    std::vector<std::string> tremulantNames() const override { return base.tremulantNames(); }
    std::vector<std::string> perspectiveNames() const override { return base.perspectiveNames(); }
    bool registerOn(std::size_t i) override { return base.registerOn(i); }
    void toggleRegister(std::size_t i) override { base.toggleRegister(i); }
    // The tremulant, key, figure and mixer calls here give fixed empty answers or do nothing, as
    // the tests below check none of them through the main window.
    std::uint64_t activeTremulantMask() override { return 0; }
    void pressTremulant(std::int32_t) override {}
    std::int32_t exchangeMouseKey(std::int32_t word) override { return base.exchangeMouseKey(word); }
    std::int32_t mouseKey() override { return base.mouseKey(); }
    bool keyDown(std::int32_t, std::int32_t) override { return false; }
    std::optional<StatusFigures> statusFigures() override { return {}; }
    std::optional<std::string> startupFailure() override { return {}; }
    // The check matters because most tests leave `duties` unset, and calling an empty
    // std::function throws std::bad_function_call.
    void timerDuties() override {
        if (duties) duties();
    }
    std::function<void()> duties;  // the engine side of the timer, as a test sets it
    settings::MixerValues& mixerValues() override { return base.mixer; }
    void applyMixer() override {}
    void saveMixer() override {}
    SetterCloseState setterState() override { return {}; }
    // Hands out the fixture's own settings, not a copy. What a window changes can therefore be
    // read straight from `tuning` or `player.organ.voicing`, and what a test sets there is what
    // the windows work on.
    settings::OrganSettings* organSettings() override { return &player.organ; }
    bool runEnded() override { return false; }
    // The flag goes into the fake model, where TearDown waits for it and where a test can see that
    // a close was refused.
    void windowClosed() override { base.closed = true; }
};

// Holds the settings, the scripted answers and the main window for one test. A test first changes
// the settings it needs, then calls open(), then drives the windows with hand-made events. These
// events are processed within the call, so their direct results can be checked on the next line;
// only the closing of windows needs the event loop to run.
class TuningWindowTest : public ::testing::Test {
protected:
    fixtures::TempFolder work;
    FakeModel fake;
    settings::PlayerSettings player;
    TuningModel model{fake, player};
    ScriptedPrompter prompter;
    MainFrame* frame = nullptr;
    // A shorthand into `player`, and so declared after it.
    settings::PipeTuning& tuning = player.organ.tuning;

    // Creates no window, so that a test can still alter the settings before open() builds the
    // windows from them.
    void SetUp() override {
        player.preferences.setOrgan(work.path(), "tuning-test");
        tuning.tuningIdentity = "tuning-test";
        tuning.tuningLoaded = true;
        // These three are the organ's own values, which the relative percentages scale. They
        // return in the expected labels: 3000 ms as "3,0 s", 100 % of 40 as "(40 %)", 140 % of the
        // 50 % wind as "(70 %)".
        tuning.organCouplingTimeMs = 3000;
        tuning.organCouplingStrengthPercent = 40;
        tuning.organWindEffectPercent = 50;
        tuning.loadCustomTemperaments(work.path());
    }
    // Builds a small organ, shows the main window and presses its tuning button. The organ is
    // built here and not in SetUp, so tests that rename a rank do it after this call. The checks
    // inside are EXPECT, since googletest's ASSERT macros need a function returning void.
    TuningWindow& open() {
        buildOrgan(fake, 2);
        // Not held by a smart pointer: wxWidgets deletes a top-level window itself after Destroy()
        // or an accepted close, and TearDown sees to that.
        frame = new MainFrame(model, prompter);
        frame->Show();
        gui::testing::runPendingEvents();
        click(frame->canvas(), kTuningButtonId);
        EXPECT_NE(frame->tuningWindow(), nullptr);
        gui::testing::runPendingEvents();
        return *frame->tuningWindow();
    }
    // Destroy() on a top-level window only queues its deletion, so the event loop has to run
    // before windowClosed() sets the flag. A test that closed the main window itself skips
    // Destroy(), as the pointer is then stale. The wait ends on that flag alone, so each test has
    // to call open().
    void TearDown() override {
        if (frame != nullptr && !fake.closed) frame->Destroy();
        EXPECT_TRUE(gui::testing::runEventsUntil([this] { return fake.closed; }, 2min))
            << "the main window did not close";
    }
    // Finds the button by id at any depth below `parent` and gives it the event a press would
    // give. The handler has run when this returns. A missing button fails the test, but the ASSERT
    // leaves only this helper, not the test body that called it.
    static void click(wxWindow& parent, int id) {
        auto* button = dynamic_cast<wxButton*>(parent.FindWindow(id));
        ASSERT_NE(button, nullptr) << id;
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(event);
    }
    // SetSelection sends no event of its own in wxWidgets, so the event that a user's choice would
    // raise is built by hand, with the entry in its int value.
    static void choose(wxChoice& choice, int entry) {
        choice.SetSelection(entry);
        wxCommandEvent event(wxEVT_CHOICE, choice.GetId());
        event.SetEventObject(&choice);
        event.SetInt(entry);
        choice.GetEventHandler()->ProcessEvent(event);
    }
    // SetValue moves the slider silently. `type` then tells the window which part of the gesture
    // this is: a step of a running drag, its end, or a single step.
    static void scroll(wxSlider& slider, int position, wxEventType type) {
        slider.SetValue(position);
        wxScrollEvent event(type, slider.GetId(), position, wxHORIZONTAL);
        event.SetEventObject(&slider);
        slider.GetEventHandler()->ProcessEvent(event);
    }
    // The tuning as written to the preferences, as text. Tests look for pieces of its JSON, which
    // shows whether a change was stored and not merely made current.
    std::string stored() { return player.preferences.get("tuning"); }
    // Labels that show nothing (a text the toolkit could not take is shown as nothing).
    static int emptyLabels(wxWindow& window) {
        int empty = 0;
        for (wxWindow* child : window.GetChildren()) {
            if (auto* label = dynamic_cast<wxStaticText*>(child); label != nullptr && label->GetLabel().empty()) ++empty;
            // Labels can sit in nested panels, so the count goes down the whole window tree.
            empty += emptyLabels(*child);
        }
        return empty;
    }
};

TEST_F(TuningWindowTest, ChoosingATemperamentMakesItCurrentAndStoresIt) {
    TuningWindow& window = open();
    wxChoice& choice = *window.temperamentChoice();
    // The list without any own temperament. An own one is added behind these eleven, at index 11,
    // as the test of the temperament form shows.
    EXPECT_EQ(choice.GetCount(), 11u);
    EXPECT_EQ(choice.GetSelection(), 0);
    choose(choice, 7);
    EXPECT_EQ(tuning.currentTuning.temperament, "kellner");
    EXPECT_NE(stored().find("\"kellner\""), std::string::npos) << stored();
    EXPECT_EQ(window.statusText(), "Original-Stimmtonhöhe wird aus den Samples ermittelt …");
    // The label already shows 440,0 while the status line still says that the original pitch is
    // being determined. The space before the unit is a no-break space, written as an escape so
    // that it can be told from a plain one.
    EXPECT_EQ(window.valueLabel(TuningSlider::A1), "Aktuell a¹ = 440,0\u00a0Hz");
    EXPECT_EQ(emptyLabels(window), 0);
    EXPECT_EQ(gui::testing::saveScreenshot(window, "player-windows", "tuning-window"), "");

    // A second press of the main window's button raises the same window.
    click(frame->canvas(), kTuningButtonId);
    EXPECT_EQ(frame->tuningWindow(), &window);
}

TEST_F(TuningWindowTest, ADraggedSliderIsPublishedAtOnceAndStoredWhenTheDragEnds) {
    TuningWindow& window = open();
    wxSlider& wind = *window.slider(TuningSlider::Wind);
    // Steps through 101, 114, 127 and 140. The last step lands exactly on 140, the value checked
    // below.
    for (int p = 101; p <= 140; p += 13) scroll(wind, p, wxEVT_SCROLL_THUMBTRACK);
    EXPECT_EQ(tuning.currentTuning.windRelativePercent, 140);
    EXPECT_EQ(tuning.engineWindPercent.load(), 70);  // 140 % of the organ's 50 %
    EXPECT_EQ(window.valueLabel(TuningSlider::Wind), "140\u00a0% (70\u00a0%)");
    // During the drag the new value reaches the current tuning and the engine, but not the
    // preferences: otherwise each mouse movement would write the settings.
    EXPECT_EQ(stored().find("\"windRelativePercent\":140"), std::string::npos) << stored();
    // Both events that end a drag are sent, in the order release, then changed. The check after
    // them holds whichever of the two does the storing.
    scroll(wind, 140, wxEVT_SCROLL_THUMBRELEASE);
    scroll(wind, 140, wxEVT_SCROLL_CHANGED);
    EXPECT_NE(stored().find("\"windRelativePercent\":140"), std::string::npos) << stored();

    // Frei enables the a¹ slider; its steps are tenths of a hertz.
    wxRadioButton& manual = *window.a1Radio(2);
    // SetValue on a radio button raises no event either, so the pick has to be sent separately for
    // the window to change the mode and enable the slider.
    manual.SetValue(true);
    wxCommandEvent pick(wxEVT_RADIOBUTTON, manual.GetId());
    pick.SetEventObject(&manual);
    manual.GetEventHandler()->ProcessEvent(pick);
    EXPECT_EQ(tuning.currentTuning.a1Mode, "manual");
    EXPECT_TRUE(window.slider(TuningSlider::A1)->IsEnabled());
    // Position 4153 in tenths of a hertz is 415,3 Hz.
    scroll(*window.slider(TuningSlider::A1), 4153, wxEVT_SCROLL_LINEUP);
    EXPECT_EQ(window.valueLabel(TuningSlider::A1), "Aktuell a¹ = 415,3\u00a0Hz");
}

TEST_F(TuningWindowTest, TheMakersDefaultsResetTheAttractionAndReedsHaveSlidersOnlyWithReedRanks) {
    // Set before open(), so that the window starts from values that differ from the defaults;
    // otherwise restoring them would prove nothing.
    tuning.currentTuning.attractionTimeMs = 800;
    tuning.currentTuning.attractionRelativePercent = 170;
    TuningWindow& window = open();
    EXPECT_EQ(window.slider(TuningSlider::Reed), nullptr);
    EXPECT_EQ(window.valueLabel(TuningSlider::AttractionTime), "0,8\u00a0s");
    click(window, kRestoreAttractionId);
    // The slider counts in steps of 100 ms: the organ's 3000 ms are position 30. The strength goes
    // back to 100 % of the organ's value, which is 40 %.
    EXPECT_EQ(window.slider(TuningSlider::AttractionTime)->GetValue(), 30);
    EXPECT_EQ(window.slider(TuningSlider::AttractionStrength)->GetValue(), 100);
    EXPECT_EQ(window.valueLabel(TuningSlider::AttractionTime), "3,0\u00a0s");
    EXPECT_EQ(window.valueLabel(TuningSlider::AttractionStrength), "100\u00a0% (40\u00a0%)");
    // The window is deleted from the event loop and not within Close(), hence the wait for the
    // main window to drop its pointer.
    window.Close(true);
    EXPECT_TRUE(gui::testing::runEventsUntil([this] { return frame->tuningWindow() == nullptr; }, 2min))
        << "the tuning window did not go";
    EXPECT_EQ(frame->tuningWindow(), nullptr);
    // The status hook went with the window.
    EXPECT_FALSE(tuning.updateTuningStatus);

    // Whether there is a reed slider is settled when the window is built. The flag is therefore
    // changed while no tuning window exists; with one still open, the press would only raise it.
    tuning.anyReedRank = true;
    click(frame->canvas(), kTuningButtonId);
    ASSERT_NE(frame->tuningWindow(), nullptr);
    EXPECT_NE(frame->tuningWindow()->slider(TuningSlider::Reed), nullptr);
}

TEST_F(TuningWindowTest, AnOwnTemperamentIsSavedSelectedAndListed) {
    TuningWindow& window = open();
    choose(*window.temperamentChoice(), 5);  // Werckmeister III: the form starts from its cents
    click(window, kDefineTemperamentId);
    CustomTemperamentWindow* form = window.customWindow();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->centsField(0)->GetValue(), "12,000");
    EXPECT_EQ(emptyLabels(*form), 0);
    form->nameField()->SetValue("Meine Stimmung");
    // Not a number, so the save must be refused as a whole: one message, the form still open and
    // Werckmeister III still current.
    form->centsField(9)->SetValue("1x");
    click(*form, kSaveTemperamentId);
    ASSERT_EQ(prompter.told.size(), 1u);
    EXPECT_EQ(prompter.told[0], std::string("Stimmung: ") + kTemperamentCentsMessage);
    EXPECT_EQ(tuning.currentTuning.temperament, "werckmeister-iii");

    // The fields take a decimal comma: "-3,25" is stored as -3.25. Field 0 keeps the 12 cents it
    // took over from Werckmeister III.
    form->centsField(9)->SetValue("-3,25");
    EXPECT_EQ(gui::testing::saveScreenshot(*form, "player-windows", "custom-temperament-window"), "");
    click(*form, kSaveTemperamentId);
    // The same id appears as the current temperament, as the name of the file in the temperament
    // folder and in the stored tuning, so all three are checked against it.
    EXPECT_EQ(tuning.currentTuning.temperament, "custom-fefb5f1a3861fc4d");
    ASSERT_EQ(tuning.customTemperaments.size(), 1u);
    EXPECT_EQ(tuning.customTemperaments[0].cents[0], 12.0);
    EXPECT_EQ(tuning.customTemperaments[0].cents[9], -3.25);
    EXPECT_TRUE(std::filesystem::exists(work.path() / "temperaments" / "custom-fefb5f1a3861fc4d.json"));
    EXPECT_EQ(window.temperamentChoice()->GetCount(), 12u);
    EXPECT_EQ(window.temperamentChoice()->GetSelection(), 11);
    EXPECT_EQ(window.temperamentChoice()->GetString(11).utf8_string(), "Eigene: Meine Stimmung");
    EXPECT_NE(stored().find("custom-fefb5f1a3861fc4d"), std::string::npos) << stored();
    // A successful save also closes the form, but the window's pointer to it is cleared only once
    // the event loop has run.
    EXPECT_TRUE(gui::testing::runEventsUntil([&] { return window.customWindow() == nullptr; }, 2min))
        << "the temperament form did not go";
    EXPECT_EQ(window.customWindow(), nullptr);

    // Opened again, it edits the current own temperament: a new name keeps its id and file.
    click(window, kDefineTemperamentId);
    form = window.customWindow();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->editingId(), "custom-fefb5f1a3861fc4d");
    EXPECT_EQ(form->nameField()->GetValue(), "Meine Stimmung");
    form->nameField()->SetValue("Umbenannt");
    click(*form, kSaveTemperamentId);
    // Still one entry: saving under a new name replaces the temperament being edited and adds no
    // second one.
    ASSERT_EQ(tuning.customTemperaments.size(), 1u);
    EXPECT_EQ(tuning.customTemperaments[0].id, "custom-fefb5f1a3861fc4d");
    EXPECT_EQ(tuning.customTemperaments[0].name, "Umbenannt");
}

TEST_F(TuningWindowTest, AFailedWriteKeepsTheFormOpenAndTheTemperament) {
    // A file where the temperament folder should be: nothing can be written below it.
    std::filesystem::remove_all(work.path() / "temperaments");
    { std::ofstream(work.path() / "temperaments") << "x"; }
    TuningWindow& window = open();
    click(window, kDefineTemperamentId);
    CustomTemperamentWindow* form = window.customWindow();
    ASSERT_NE(form, nullptr);
    form->nameField()->SetValue("Neu");
    click(*form, kSaveTemperamentId);
    ASSERT_EQ(prompter.told.size(), 1u);
    // Why and where follow: the file, the folder it could not be made in, the system's reason.
    const std::string box = prompter.told[0];
    // The name of the file itself is left open: only its folder and, below, its ending are
    // compared.
    EXPECT_TRUE(box.starts_with("Stimmung: " + std::string(settings::kTemperamentSaveFailedMessage) + "\n" +
                                (work.path() / "temperaments").string() + "/"))
        << box;
    EXPECT_NE(box.find(".json: im Ordner " + (work.path() / "temperaments").string() +
                       " kann keine Datei angelegt werden: Systemfehler "),
              std::string::npos)
        << box;
    // A temperament that could not be written must not become current, since the stored tuning
    // would then name one that has no file.
    EXPECT_EQ(tuning.currentTuning.temperament, "original");
    gui::testing::runPendingEvents();  // one pass: a close the failed save had posted would run in it
    EXPECT_EQ(window.customWindow(), form);
}

TEST_F(TuningWindowTest, TheVoicingGridShowsARanksPipesAndADragMovesTheKnob) {
    settings::OrganVoicing& voicing = player.organ.voicing;
    voicing.perspectiveCount = 2;
    voicing.voicingRankIds = {1};
    // The index operator creates each entry, so this gives rank 1 a pipe for every note from 36 to
    // 60: 25 rows in the grid.
    for (int note = 36; note <= 60; ++note) voicing.organVoicing[{1, note}].baseHarm = 8;
    open();
    // Renamed after open() has built the organ and before the voicing window is opened. The title
    // of the filter window shows this name.
    fake.organDoc.ranks[1].name = "Principal 8'";
    click(frame->canvas(), kVoicingButtonId);
    VoicingWindow* window = frame->voicingWindow();
    ASSERT_NE(window, nullptr);
    window->SetSize(1400, 860);
    // The grid is measured at the size the window manager gives.
    ASSERT_TRUE(gui::testing::settledOnScreen(*window)) << "the voicing window did not settle on the screen";
    EXPECT_EQ(window->rankList()->GetCount(), 1u);
    EXPECT_EQ(window->selectedRank(), 1);
    VoicingGrid& grid = window->grid();
    ASSERT_EQ(grid.notes().size(), 25u);

    // Drag the second row's first level to the right end: -48 .. +18 dB over the travel. Where the
    // grid's parts lie in its font.
    const VoicingGridGeometry& g = grid.geometry();
    // Column width for two perspectives at the present client width. It holds only once the window
    // has settled, which is why the wait above comes first.
    const int w = gridColumnWidth(grid.GetClientSize().GetWidth(), 2, g);
    // Below the heading and one full row, ten pixels into the second: the row of note 37, as the
    // first row is note 36.
    const int y = g.headerHeight + g.rowHeight + 10;
    // Past the label column and column 0, at the left end of the track in column 1, which is the
    // first level.
    const int track = g.labelWidth + w + g.trackLeft;
    grid.leftDown(track, y, false);
    EXPECT_EQ(grid.selectedNote(), 37);
    // The press alone already sets the value under the mouse, here the lower end of the range,
    // before any movement.
    EXPECT_DOUBLE_EQ(columnValue(voicing, 1, 37, 1), -48);
    EXPECT_DOUBLE_EQ(columnValue(voicing, 1, 37, 2), -48);  // coupled
    // Far beyond the right edge, so the value has to stop at the upper end of the range, +18 dB.
    grid.motion(track + 5000, false);
    grid.leftUp();
    EXPECT_DOUBLE_EQ(columnValue(voicing, 1, 37, 1), 18);
    EXPECT_TRUE(voicing.userVoicingDirty);

    // The knob is painted at the right end of its track in that row, the other rows at 0 dB.
    const wxImage image = paintToImage(grid.GetClientSize(), [&](wxDC& dc) { grid.paint(dc); });
    // Adds up the same parts as `track` above, but with the knob's offset for 18 dB. The picture
    // is painted from the grid into an image, so nothing lying over the window can change the
    // pixels read.
    const int knobX = g.labelWidth + 4 + w + knobOffset(ColumnKind::Level, 18, w, g) + 5;
    EXPECT_EQ(pixel(image, knobX, y + 9), wxColour(59, 130, 186));
    EXPECT_EQ(pixel(image, 3, y), wxColour(216, 231, 246));  // the selected row
    EXPECT_EQ(gui::testing::saveScreenshot(*window, "player-windows", "voicing-grid"), "");
    EXPECT_EQ(grid.headingOf(1), "Pegel Front");  // the perspective names of the model

    // The filter window names the pipe it edits; it refuses a factor out of range as a whole, and
    // applies valid fields to that pipe.
    click(*window, kFilterDetailsId);
    FilterWindow* filters = window->filterWindow();
    ASSERT_NE(filters, nullptr);
    EXPECT_EQ(filters->GetTitle().utf8_string(), "Filter-Voicing – Benutzerkorrekturen – [1] Principal 8', MIDI 37");
    // The first index picks the filter set, the second the value in it: 0 is the factor, 1 the
    // decibels. So field(0, 1) ends up as brightnessDb of set 0, and field(1, 0) as
    // brightnessFactor of set 1.
    EXPECT_EQ(filters->field(1, 0)->GetValue(), "1");
    EXPECT_EQ(filters->field(1, 1)->GetValue(), "+0,000");
    // A valid value typed next to an invalid one. After the refusal set 0 must still be at 0 dB,
    // which shows that nothing is applied in part.
    filters->field(0, 1)->SetValue("-6,5");
    filters->field(1, 0)->SetValue("0,001");
    EXPECT_FALSE(filters->apply());
    ASSERT_EQ(prompter.told.size(), 1u);
    EXPECT_EQ(prompter.told[0], std::string("Voicing: ") + kFilterFieldMessage);
    EXPECT_DOUBLE_EQ(pipeFilters(voicing, 1, 37, 0).brightnessDb, 0);
    filters->field(1, 0)->SetValue("2");
    EXPECT_TRUE(filters->apply());
    EXPECT_DOUBLE_EQ(pipeFilters(voicing, 1, 37, 0).brightnessDb, -6.5);
    EXPECT_DOUBLE_EQ(pipeFilters(voicing, 1, 37, 1).brightnessFactor, 2);
    // Takes back the filter change. Both fields applied together are one undo step, and so is the
    // whole drag from press to release.
    click(*window, kUndoVoicingId);

    // Undo restores the state before the drag.
    click(*window, kUndoVoicingId);
    // The entry has to be gone, not just set to zero: an untouched pipe has none in the user
    // layer.
    EXPECT_EQ(voicing.userVoicing.count({1, 37}), 0u);
    // Clearing asks first; a refusal keeps everything.
    applyVoicingEdit(voicing, 1, 40, 0, 10);
    prompter.answers = {Answer::No};
    click(*window, kClearVoicingId);
    EXPECT_EQ(voicing.userVoicing.size(), 1u);
    prompter.answers = {Answer::Yes};
    click(*window, kClearVoicingId);
    EXPECT_TRUE(voicing.userVoicing.empty());
}

// A profile the voicing window's "Laden …" cannot use is refused in the window's own box,
// naming the file and the reason, and the start log keeps it; the user layer stays as it was.
TEST_F(TuningWindowTest, TheVoicingWindowNamesAProfileItCannotLoad) {
    fixtures::ScopedPlatformServices platformServices;
    fixtures::ScopedProcessServices processServices;
    // The start log is written to the current folder, so the test moves there to read it back from
    // its own temporary folder.
    fixtures::CurrentFolder here(work.path());  // where the start log lies
    settings::OrganVoicing& voicing = player.organ.voicing;
    voicing.voicingRankIds = {1};
    for (int note = 36; note <= 40; ++note) voicing.organVoicing[{1, note}].baseHarm = 8;
    // The correction that has to survive the failed load.
    voicing.userVoicing[{1, 38}].gainDb = 3;
    open();
    click(frame->canvas(), kVoicingButtonId);
    VoicingWindow* window = frame->voicingWindow();
    ASSERT_NE(window, nullptr);
    const auto damaged = work.path() / "damaged.voicing.json";
    // The text breaks off inside a key, so the JSON reader meets a string without its closing
    // quote, the reason expected in the box.
    fixtures::writeWholeFile(damaged, "{\"format\":\"sonnarius-voicing-profile\",\"sampl");
    // The answer the scripted prompter gives when the window asks for a file.
    prompter.files = {damaged.string()};
    click(*window, kLoadProfileId);
    ASSERT_EQ(prompter.failed.size(), 1u) << ::testing::PrintToString(prompter.told);
    // rfind with start position 0 finds the text only at the very beginning, so comparing with 0
    // tests for a prefix. The position number that follows in the message is left open.
    EXPECT_EQ(prompter.failed[0].rfind("Voicing: Voicing nicht geladen. Bisherige Einstellungen bleiben erhalten.\n" +
                                           damaged.string() + ": Nicht abgeschlossene Zeichenkette an JSON-Position ",
                                       0),
              0u)
        << prompter.failed[0];
    EXPECT_EQ(voicing.userVoicingFor(1, 38).gainDb, 3);
    EXPECT_NE(fixtures::readWholeFile(work.path() / "SonnariusStart_v140.log")
                  .find("voicing profile not loaded, the voicing stays as it was: " + damaged.string()),
              std::string::npos);
}

// The voicing window opens centred on the screen, not over the main window that owns it; its filter
// window follows the pipe chosen when "Filterdetails …" is pressed and edits that pipe.
TEST_F(TuningWindowTest, TheVoicingWindowIsCentredOnTheScreenAndItsFilterWindowNamesItsPipe) {
    settings::OrganVoicing& voicing = player.organ.voicing;
    voicing.perspectiveCount = 1;
    voicing.voicingRankIds = {1};
    for (int note = 36; note <= 48; ++note) voicing.organVoicing[{1, note}].baseHarm = 8;
    open();
    fake.organDoc.ranks[1].name = "Gedackt 8'";
    // With the main window in the corner, being centred over it and being centred on the screen
    // are different places.
    frame->Move(0, 0);
    click(frame->canvas(), kVoicingButtonId);
    VoicingWindow* window = frame->voicingWindow();
    ASSERT_NE(window, nullptr);
    gui::testing::runPendingEvents();
    // The client area leaves out panels and taskbars, so the centre is that of the usable screen.
    const wxRect screen = wxDisplay(0u).GetClientArea();
    // Worked out afresh at each call, because the window's size can still change while the window
    // manager frames it.
    const auto centred = [&] {
        const wxRect placed = window->GetRect();
        return centredIn(WindowRect::at(screen.GetX(), screen.GetY(), screen.GetWidth(), screen.GetHeight()),
                         placed.GetWidth(), placed.GetHeight());
    };
    // Placed again once the window manager has framed it.
    EXPECT_TRUE(gui::testing::runEventsUntil(
        [&] { return window->GetPosition() == wxPoint(centred().left, centred().top); }, std::chrono::minutes(2)))
        << "the voicing window was not centred";
    // Repeats the awaited condition as a comparison, so that a failure prints both positions.
    EXPECT_EQ(window->GetPosition(), wxPoint(centred().left, centred().top));

    VoicingGrid& grid = window->grid();
    // Two full rows below the heading is the third row: 36 + 2 = 38. A press on the label column
    // selects the pipe without touching a value.
    grid.leftDown(10, kGridHeaderHeight + 2 * kGridRowHeight + 5, false);  // MIDI 38, on the label column
    ASSERT_EQ(grid.selectedNote(), 38);
    click(*window, kFilterDetailsId);
    FilterWindow* first = window->filterWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetTitle().utf8_string(), "Filter-Voicing – Benutzerkorrekturen – [1] Gedackt 8', MIDI 38");
    grid.leftDown(10, kGridHeaderHeight + 5 * kGridRowHeight + 5, false);  // MIDI 41
    click(*window, kFilterDetailsId);
    gui::testing::runPendingEvents();
    // Asked for again instead of using `first`, which may no longer be the window that is open.
    FilterWindow* second = window->filterWindow();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetTitle().utf8_string(), "Filter-Voicing – Benutzerkorrekturen – [1] Gedackt 8', MIDI 41");
    second->field(0, 1)->SetValue("3");
    // Selects the first row, MIDI 36, while the filter window still belongs to MIDI 41. The edit
    // has to go to 41 and leave 36 at 0 dB.
    grid.leftDown(10, kGridHeaderHeight + 5, false);  // another pipe chosen meanwhile
    EXPECT_TRUE(second->apply());
    EXPECT_DOUBLE_EQ(pipeFilters(voicing, 1, 41, 0).brightnessDb, 3);
    EXPECT_DOUBLE_EQ(pipeFilters(voicing, 1, 36, 0).brightnessDb, 0);
}

TEST_F(TuningWindowTest, TheVoicingWindowsLiveLineCountsWhatTheDesignToolSentOnTheNextTimerTick) {
    settings::OrganVoicing& voicing = player.organ.voicing;
    voicing.voicingRankIds = {1};
    for (int note = 36; note <= 40; ++note) voicing.organVoicing[{1, note}].baseHarm = 8;
    // The timer's engine side takes the link's voicing as the player's does.
    const std::shared_ptr<live::LiveRemoteServer> link = live::makeLiveRemoteServer();
    // The main window's tick calls timerDuties(), which runs this and so empties the link into the
    // voicing. It captures the local `link` by reference and therefore has to be cleared before
    // the test ends.
    model.duties = [&] { live::drainLiveVoicingCommands(*link, voicing, player.organ.updates); };
    open();
    click(frame->canvas(), kVoicingButtonId);
    VoicingWindow* window = frame->voicingWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->liveStatusLabel(), nullptr);
    EXPECT_EQ(window->liveStatusLabel()->GetLabel().utf8_string(), "Designer-Live: 0 Pfeifenwerte empfangen");

    live::LiveVoicingCommand command;  // rank -1: a reset
    ASSERT_TRUE(link->pushVoicingCommand(command));
    command.rank = 1;
    // Rank 1 has the notes 36 to 40. So 36 and 40 are received, 41 is an unknown pipe, and with
    // the reset before them the line reads 2, 1 and 1.
    for (const std::uint32_t note : {36u, 40u, 41u}) {
        command.note = note;
        ASSERT_TRUE(link->pushVoicingCommand(command));
    }
    // Nothing changes until the timer takes the commands.
    EXPECT_EQ(window->liveStatusLabel()->GetLabel().utf8_string(), "Designer-Live: 0 Pfeifenwerte empfangen");
    frame->tick();
    EXPECT_EQ(window->liveStatusLabel()->GetLabel().utf8_string(),
              "Designer-Live: 2 Pfeifenwerte empfangen | Unbekannte Pfeifen: 1 | Zurückgesetzt: 1");
    // The unknown note leaves no entry behind.
    EXPECT_EQ(voicing.designerVoicing.size(), 2u);
    gui::testing::runPendingEvents();  // one pass: the tick's own work; the capture waits for the screen
    EXPECT_EQ(gui::testing::saveScreenshot(*window, "player-windows", "voicing-designer-live"), "");

    // A window opened later shows the counts at once.
    window->Destroy();
    // Lets the queued deletion happen, so that the next press builds a new window instead of
    // raising the old one.
    gui::testing::runPendingEvents();
    click(frame->canvas(), kVoicingButtonId);
    ASSERT_NE(frame->voicingWindow(), nullptr);
    EXPECT_EQ(frame->voicingWindow()->liveStatusLabel()->GetLabel().utf8_string(),
              "Designer-Live: 2 Pfeifenwerte empfangen | Unbekannte Pfeifen: 1 | Zurückgesetzt: 1");
    // TearDown still runs the event loop, where the timer may tick after this test's locals are
    // gone.
    model.duties = nullptr;  // the link goes before the frame
}

TEST_F(TuningWindowTest, AnOrganWithoutVoicingDataHasNoVoicingWindow) {
    open();
    // This test gives the organ no voicing data, so the press ends in a message and no window is
    // made.
    click(frame->canvas(), kVoicingButtonId);
    EXPECT_EQ(frame->voicingWindow(), nullptr);
    ASSERT_EQ(prompter.told.size(), 1u);
    EXPECT_EQ(prompter.told[0], "Voicing: Keine Orgeldefinition zum Voicing verfügbar.");
}

TEST_F(TuningWindowTest, ClosingWithChangedVoicingAsksWhetherToSaveIt) {
    open();
    // Set directly, without a voicing window: the question at closing depends on this flag and not
    // on an open window.
    player.organ.voicing.userVoicingDirty = true;
    prompter.answers = {Answer::Cancel};
    // Closed without force, so the answer Cancel can veto it.
    frame->Close();
    gui::testing::runPendingEvents();  // one pass: a close the cancelled question had posted would run in it
    EXPECT_FALSE(fake.closed);
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0], "Voicing: Voicing-Korrekturen wurden geändert. Als Benutzerprofil speichern?");
    // No closes without saving. The main window is then gone, and TearDown leaves out its
    // Destroy().
    prompter.answers = {Answer::No};
    frame->Close();
    EXPECT_TRUE(gui::testing::runEventsUntil([this] { return fake.closed; }, 2min)) << "the main window did not close";
    EXPECT_TRUE(fake.closed);
}

}  // namespace
}  // namespace sonnarius::windows::testing
