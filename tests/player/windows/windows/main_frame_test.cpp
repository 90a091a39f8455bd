#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/msgdlg.h>
#include <wx/slider.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <memory>

#include "player/program/play_summary.h"
#include "player/program/status_posts.h"
#include "player/windows/keyboard_layout.h"
#include "player/windows/player_window.h"
#include "player/windows/toggle_button.h"
#include "tests/player/windows/windows/main_frame_fixture.h"
#include "tests/support/gui/artefacts.h"
#include "tests/support/gui/event_loop.h"

namespace sonnarius::windows::testing {
namespace {

using namespace std::chrono_literals;

class MainFrameTest : public ::testing::Test {
protected:
    FakeModel model;
    ScriptedPrompter prompter;
    MainFrame* frame = nullptr;

    void open(int stops = 4) {
        buildOrgan(model, stops);
        frame = new MainFrame(model, prompter);
        frame->SetClientSize(1200, 860);
        frame->Show();
        // Laid out at the size the window manager gives, once it has given it.
        EXPECT_TRUE(gui::testing::settledOnScreen(*frame)) << "the main window did not settle on the screen";
        frame->relayout();
    }
    void addAllButtons() {
        for (std::size_t i = 0; i < model.registers.registerCount.load(); ++i) frame->addRegisterButton(i);
    }
    void TearDown() override {
        if (frame != nullptr && !model.closed) frame->Destroy();
        EXPECT_TRUE(gui::testing::runEventsUntil([this] { return model.closed || frame == nullptr; }, 2min))
            << "the main window did not close";
    }
    void mouse(wxWindow& target, wxEventType type, int x, int y, bool leftDown) {
        wxMouseEvent event(type);
        event.SetEventObject(&target);
        event.SetPosition(wxPoint(x, y));
        event.m_leftDown = leftDown;
        target.GetEventHandler()->ProcessEvent(event);
    }
    wxImage paintButton(ToggleButton& button) {
        return paintToImage(button.GetClientSize(), [&](wxDC& dc) { button.render(dc); });
    }
};

TEST_F(MainFrameTest, AClickOnARegisterTogglesItsByteAndPaintsItOn) {
    open();
    addAllButtons();
    ToggleButton* button = frame->registerButton(1);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetLabel(), "Stop s101");
    EXPECT_EQ(pixel(paintButton(*button), 4, 4), kOffFace);

    mouse(*button, wxEVT_LEFT_DOWN, 5, 5, true);
    mouse(*button, wxEVT_LEFT_UP, 5, 5, false);
    EXPECT_EQ(model.registers.switchState()[1].load(), 1);
    EXPECT_EQ(model.registers.switchState()[0].load(), 0);
    EXPECT_EQ(pixel(paintButton(*button), 4, 4), kOnFace);

    // The keyboard presses it too: space draws it off again, enter on again.
    for (const int key : {WXK_SPACE, WXK_RETURN}) {
        wxKeyEvent press(wxEVT_KEY_DOWN);
        press.m_keyCode = key;
        press.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(press);
    }
    EXPECT_EQ(model.registers.switchState()[1].load(), 1);
    // A release outside the button is no click.
    mouse(*button, wxEVT_LEFT_DOWN, 5, 5, true);
    mouse(*button, wxEVT_LEFT_UP, 500, 5, false);
    EXPECT_EQ(model.registers.switchState()[1].load(), 1);
}

TEST_F(MainFrameTest, ARegisterButtonIsMadeOnceAndOnlyForIndicesInTheTables) {
    open();
    frame->addRegisterButton(2);
    frame->addRegisterButton(2);
    frame->addRegisterButton(model.registers.capacity());
    EXPECT_EQ(frame->registerButtonCount(), 1u);
    // An index the organ's count does not cover yet stays hidden and cannot be toggled.
    model.registers.registerCount.store(2);
    frame->relayout();
    EXPECT_FALSE(frame->registerButton(2)->IsShown());
    frame->registerButton(2)->press();
    EXPECT_EQ(model.registers.switchState()[2].load(), 0);
}

TEST_F(MainFrameTest, TheTimerRepaintsWhatTheEngineChangedAndRunsTheDuties) {
    open();
    addAllButtons();
    model.registers.switchState()[3].store(1);  // drawn by the logic, not the window
    const int duties = model.duties;
    frame->tick();
    EXPECT_EQ(model.duties, duties + 1);
    EXPECT_EQ(pixel(paintButton(*frame->registerButton(3)), 4, 4), kOnFace);
    model.ended = true;  // the run ended by itself: the window goes
    frame->tick();
    EXPECT_TRUE(gui::testing::runEventsUntil([this] { return model.closed; }, 2min));
}

TEST_F(MainFrameTest, TremulantButtonsPressOnlyWhileShown) {
    for (int i = 0; i < 40; ++i) model.tremulants.push_back(std::string("Trem ") + std::to_string(i));
    open();
    frame->tremulantButton(39)->press();
    frame->tremulantButton(40)->press();
    EXPECT_EQ(model.presses, std::vector<std::int32_t>{39});
    EXPECT_TRUE(frame->tremulantButton(39)->IsShown());
    EXPECT_FALSE(frame->tremulantButton(40)->IsShown());
    EXPECT_EQ(pixel(paintButton(*frame->tremulantButton(5)), 4, 4), kOffFace);
    model.mask = std::uint64_t{1} << 5;
    frame->tick();
    EXPECT_EQ(pixel(paintButton(*frame->tremulantButton(5)), 4, 4), kOnFace);
    // The tremulant buttons follow the top registers in the top grid.
    EXPECT_EQ(frame->tremulantButton(0)->GetPosition(),
              wxPoint(frame->layout().tremulantRects[0].left, frame->layout().tremulantRects[0].top));
}

// The worker posts in the program's words; the status line says them in the window's ("ERROR: the
// audio server stopped after 10.2 s of playing" stood there in English).
TEST_F(MainFrameTest, StatusShowsPostedTextsThenTheCountersAndKeepsAStartFailure) {
    open();
    frame->showPostedStatus(program::loadedStatus(2, 122, "loaded"));
    EXPECT_EQ(frame->statusText(), "2 Register, 122 Pfeifen geladen | Start-Cache: geladen");
    frame->tick();  // no engine yet: the posted text stays
    EXPECT_EQ(frame->statusText(), "2 Register, 122 Pfeifen geladen | Start-Cache: geladen");
    frame->showPostedStatus(program::errorStatus(program::laterFailureText("the audio server stopped", 10'200'000'000)));
    // The number bound to its unit, as every window text writes it.
    EXPECT_EQ(frame->statusText(), "FEHLER: Der Audioserver wurde nach 10,2\u00a0s Spielzeit beendet");
    model.figures = StatusFigures{};
    model.figures->workers = 2;
    frame->tick();
    EXPECT_TRUE(frame->statusText().starts_with("Render-Threads: 2 | Stimmen: 0/0")) << frame->statusText();
    model.failure = "No valid playable sample notes found in selected register folders";
    frame->tick();
    frame->showPostedStatus(program::errorStatus("logic.json cannot be compiled"));
    EXPECT_EQ(frame->statusText(),
              "START FEHLGESCHLAGEN: In den gewählten Registerordnern wurden keine spielbaren Samples gefunden");
}

TEST_F(MainFrameTest, ACommaLocaleChangesNoNumberInTheStatusLine) {
    open();
    model.figures = StatusFigures{};
    model.figures->dspLoadPermille = 125;
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old != nullptr ? old : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale here";
    frame->tick();
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_NE(frame->statusText().find("DSP: 12,5\u00a0% (max 0,0\u00a0%)"), std::string::npos) << frame->statusText();
}

TEST_F(MainFrameTest, AKeyPressedWithTheMouseIsHeldUntilReleased) {
    open();
    ASSERT_EQ(frame->layout().keyboards.size(), 2u);
    const KeyboardInfo top = frame->layout().keyboards[0];  // manual 2
    const auto keys = keyboardKeys(top);
    const WindowRect c = keys[0].rect;  // C, note 36
    const WindowRect d = keys[1].rect;  // D, note 38
    wxWindow& canvas = frame->canvas();
    mouse(canvas, wxEVT_LEFT_DOWN, c.left + 2, c.bottom - 3, true);
    EXPECT_EQ(model.mouse, 36 | (2 << 8));
    // The painted keyboard shows the key held.
    const wxImage painted = paintToImage(canvas.GetClientSize(), [&](wxDC& dc) { frame->paintCanvas(dc); });
    EXPECT_EQ(pixel(painted, c.left + 3, c.bottom - 20), wxColour(123, 190, 146));
    EXPECT_EQ(pixel(painted, d.left + 3, d.bottom - 20), wxColour(248, 248, 243));
    // Dragging moves the key while the canvas holds the mouse; off the keys releases it.
    if (canvas.HasCapture()) {
        mouse(canvas, wxEVT_MOTION, d.left + 2, d.bottom - 3, true);
        EXPECT_EQ(model.mouse, 38 | (2 << 8));
        mouse(canvas, wxEVT_MOTION, 5, 5, true);
        EXPECT_EQ(model.mouse, -1);
    }
    mouse(canvas, wxEVT_LEFT_DOWN, d.left + 2, d.bottom - 3, true);
    mouse(canvas, wxEVT_LEFT_UP, d.left + 2, d.bottom - 3, false);
    EXPECT_EQ(model.mouse, -1);
    EXPECT_FALSE(canvas.HasCapture());
}

TEST_F(MainFrameTest, HeldKeysAndCoupledKeysArePainted) {
    open();
    model.keysDown = {{2, 40}};
    addAllButtons();
    const std::size_t coupler = model.organDoc.stops.size();
    model.registers.switchState()[coupler].store(1);  // II-I on
    const wxImage painted =
        paintToImage(frame->canvas().GetClientSize(), [&](wxDC& dc) { frame->paintCanvas(dc); });
    for (const KeyboardInfo& keyboard : frame->layout().keyboards) {
        for (const KeyShape& key : keyboardKeys(keyboard)) {
            if (key.note != 40) continue;
            EXPECT_EQ(pixel(painted, key.rect.left + 3, key.rect.bottom - 20), wxColour(123, 190, 146))
                << "manual " << keyboard.manualId;
        }
    }
}

TEST_F(MainFrameTest, TheWheelAndTheScrollBarMoveTheRegisterPanel) {
    open(80);
    addAllButtons();
    ASSERT_GT(frame->layout().maxScroll(), 200);
    wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
    wheel.m_wheelRotation = -120;
    wheel.m_wheelDelta = 120;
    frame->canvas().GetEventHandler()->ProcessEvent(wheel);
    EXPECT_EQ(frame->panelScroll(), 72);
    wheel.m_wheelRotation = 60;  // a fine wheel's part of a notch does nothing
    frame->canvas().GetEventHandler()->ProcessEvent(wheel);
    EXPECT_EQ(frame->panelScroll(), 72);
    frame->setPanelScroll(1 << 20);
    EXPECT_EQ(frame->panelScroll(), frame->layout().maxScroll());
    // No shown button reaches outside the panel.
    for (std::size_t i = 0; i < frame->registerButtonCount(); ++i) {
        ToggleButton* b = frame->registerButton(i);
        if (!b->IsShown() || frame->layout().inTopGrid[i]) continue;
        EXPECT_GE(b->GetPosition().y, frame->layout().panelTop);
        EXPECT_LE(b->GetPosition().y + b->GetSize().GetHeight(), frame->layout().panelBottom);
    }
}

TEST_F(MainFrameTest, MixerSlidersLabelApplyAndStoreTheirValues) {
    model.mixer[0] = -6;
    open();
    EXPECT_EQ(frame->mixerValueLabel(0), "-6 dB");
    EXPECT_EQ(frame->mixerValueLabel(1), "0 ms");
    EXPECT_TRUE(frame->mixerSlider(2)->IsShown());
    EXPECT_FALSE(frame->mixerSlider(4)->IsShown());  // two perspectives: the third row is hidden
    const int applied = model.applied, saved = model.saved;
    frame->mixerSlider(3)->SetValue(25);
    wxScrollEvent drag(wxEVT_SCROLL_THUMBTRACK, kFirstMixerSliderId + 3, 25);
    frame->mixerSlider(3)->GetEventHandler()->ProcessEvent(drag);
    EXPECT_EQ(model.mixer[3], 25);
    EXPECT_EQ(frame->mixerValueLabel(3), "25 ms");
    EXPECT_GT(model.applied, applied);
    EXPECT_EQ(model.saved, saved);  // not while dragging
    wxScrollEvent done(wxEVT_SCROLL_CHANGED, kFirstMixerSliderId + 3, 25);
    frame->mixerSlider(3)->GetEventHandler()->ProcessEvent(done);
    EXPECT_EQ(model.saved, saved + 1);
}

TEST_F(MainFrameTest, ClosingWithQueuedSetterCommandsKeepsTheWindowOpen) {
    open();
    model.setter.loaded = true;
    model.setter.commandsQueued = true;
    EXPECT_FALSE(frame->Close(false));
    gui::testing::runPendingEvents();  // one pass: a close the refusal had posted would run in it
    EXPECT_FALSE(model.closed);
    ASSERT_EQ(prompter.told.size(), 1u);
    EXPECT_EQ(prompter.told[0], "Setzer: Setzeraktionen werden noch verarbeitet. Bitte Schließen erneut ausführen.");

    // Unsaved pistons: Cancel keeps it, a failed save keeps it, No closes.
    model.setter.commandsQueued = false;
    model.setter.unsaved = true;
    bool saveResult = false;
    model.setter.save = [&saveResult] { return saveResult; };
    prompter.answers = {Answer::Cancel, Answer::Yes, Answer::No};
    EXPECT_FALSE(frame->Close(false));
    EXPECT_FALSE(frame->Close(false));
    EXPECT_EQ(model.saved, 0);
    EXPECT_TRUE(frame->Close(false));
    EXPECT_EQ(model.saved, 1);  // the mixer is stored on the way out
    EXPECT_TRUE(gui::testing::runEventsUntil([this] { return model.closed; }, 2min));
    EXPECT_EQ(prompter.asked.size(), 3u);
}

// While the organ is being loaded with its logic file the box says so: it told the person to load
// the organ with logicjson, which was being done.
TEST_F(MainFrameTest, TheSetterButtonExplainsWhyThereIsNoSetter) {
    open();
    const struct {
        bool loading;
        const char* told;
    } cases[] = {
        {false, "Setzer: Zuerst die Orgel mit logicjson laden. Der Setzer wird initialisiert."},
        {true, "Setzer: Die Orgel wird gerade mit logicjson geladen. Der Setzer steht bereit, sobald sie geladen ist."},
    };
    for (const auto& c : cases) {
        model.loading = c.loading;
        prompter.told.clear();
        wxCommandEvent click(wxEVT_BUTTON, kSetterButtonId);
        frame->GetEventHandler()->ProcessEvent(click);
        ASSERT_EQ(prompter.told.size(), 1u);
        EXPECT_EQ(prompter.told[0], c.told);
    }
}

// At the default font the status box shows all five lines of the text while playing (the last is
// the start-up cache's), and the panel's heading starts below them.
TEST_F(MainFrameTest, TheStatusBoxHoldsItsFiveLinesAtTheDefaultFont) {
    open();
    addAllButtons();
    model.figures = StatusFigures{};
    frame->tick();
    const std::string shown = frame->statusText();
    ASSERT_EQ(std::count(shown.begin(), shown.end(), '\n'), 4) << shown;
    EXPECT_NE(shown.find("\nStart-Cache: "), std::string::npos) << shown;
    wxClientDC dc(&frame->canvas());
    dc.SetFont(frame->canvas().GetFont());
    wxCoord width = 0, height = 0;
    dc.GetMultiLineTextExtent(wxString::FromUTF8(shown), &width, &height);
    EXPECT_GE(frame->layout().status.height(), height);
    EXPECT_GE(frame->layout().panelTop - 25, frame->layout().status.top + height);
}

// In a window too narrow for one row beside the heading the command buttons wrap below it: every
// one stays inside the window, clear of the heading and of the top grid.
TEST_F(MainFrameTest, ANarrowWindowKeepsEveryCommandButtonInsideAndClearOfTheHeading) {
    open();
    addAllButtons();
    const int headingWidth = frame->canvas().GetTextExtent(wxString::FromUTF8(kTopHeading)).GetWidth();
    for (const int width : {1200, 930, 700, 500}) {
        SCOPED_TRACE(width);
        // Read at the size the window manager has answered with: its late answer to the size before
        // would lay the window out at that one for a moment.
        ASSERT_TRUE(gui::testing::resizeOnScreen(*frame, wxSize(width, 860))) << "not resized on the screen";
        frame->relayout();
        const wxRect heading(24, 8, headingWidth, 22);
        for (std::size_t b = 0; b < kCommandButtons; ++b) {
            const wxRect r = frame->commandButton(b)->GetRect();
            EXPECT_GE(r.GetLeft(), 0) << b;
            EXPECT_LE(r.GetRight(), frame->canvas().GetClientSize().GetWidth()) << b;
            EXPECT_FALSE(r.Intersects(heading)) << b;
            for (std::size_t i = 0; i < frame->registerButtonCount(); ++i) {
                const ToggleButton& other = *frame->registerButton(i);
                EXPECT_FALSE(other.IsShown() && r.Intersects(other.GetRect())) << b << " and register " << i;
            }
        }
    }
    EXPECT_EQ(gui::testing::saveScreenshot(*frame, "player-windows", "main-window-narrow"), "");
}

// The questions' buttons say yes, no and cancel in the language of their German texts, whatever
// the locale.
TEST_F(MainFrameTest, QuestionButtonsSpeakTheLanguageOfTheirTexts) {
    wxMessageDialog dialog(nullptr, "Crescendobelegung wurde geändert. Speichern?", "Crescendobelegung",
                           wxYES_NO | wxCANCEL | wxICON_QUESTION);
    labelQuestionButtons(dialog);
    EXPECT_EQ(dialog.GetYesLabel(), "Ja");
    EXPECT_EQ(dialog.GetNoLabel(), "Nein");
    EXPECT_EQ(dialog.GetCancelLabel(), "Abbrechen");
}

TEST_F(MainFrameTest, ScreenshotOfTheMainWindow) {
    for (int i = 0; i < 3; ++i) model.tremulants.push_back(std::string("Tremulant ") + std::to_string(i + 1));
    open(14);
    addAllButtons();
    for (const std::size_t i : {0u, 3u, 7u}) model.registers.switchState()[i].store(1);
    model.figures = StatusFigures{};
    model.mouse = 60 | (2 << 8);
    frame->tick();
    gui::testing::runPendingEvents();
    const std::string error = gui::testing::saveScreenshot(*frame, "player-windows", "main-window");
    EXPECT_EQ(error, "");
}

}  // namespace
}  // namespace sonnarius::windows::testing
