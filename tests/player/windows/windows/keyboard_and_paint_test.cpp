// Every player window used with the keyboard alone and as it paints: the focus starts on a control
// when a window opens, Tab and Shift+Tab reach each control in reading order (a stop scrolled out
// of the panel is scrolled in), Space and Return press the owner-drawn buttons, the focused button
// shows a ring, the on-screen keyboards and the grids take the focus and show a cursor the arrows
// move (a key held with Space sounds until it is let go or the keyboard loses the focus), each
// window paints its controls over its background, and Escape answers every question with its safe
// choice. Driven by the toolkit's events under a virtual X server.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/slider.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/window_capture.h"
#include "player/settings/player_settings.h"
#include "player/windows/combinations_session.h"
#include "player/windows/crescendo_session.h"
#include "player/windows/custom_temperament_window.h"
#include "player/windows/keyboard_layout.h"
#include "player/windows/painted_area.h"
#include "player/windows/player_window.h"
#include "player/windows/setter_frame.h"
#include "player/windows/setter_session.h"
#include "player/windows/temperament_form.h"
#include "player/windows/toggle_button.h"
#include "player/windows/tuning_window.h"
#include "player/windows/voicing_grid.h"
#include "player/windows/voicing_window.h"
#include "tests/player/windows/windows/main_frame_fixture.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/gui/event_loop.h"
#include "tests/support/gui/screen_faults.h"
#include "tests/support/polling/poll.h"
#include "tests/support/windows/aids_fixture.h"
#include "tests/support/windows/setter_fixture.h"

namespace sonnarius::windows::testing {
namespace {

using namespace std::chrono_literals;

// A key as the toolkit delivers it: first to the window's key hook (Tab is taken there), then, when
// nothing took it, to the focused control.
void pressKey(wxWindow& window, int key, bool shift = false) {
    wxWindow* focused = wxWindow::FindFocus();
    wxWindow* target = focused != nullptr ? focused : &window;
    wxKeyEvent hook(wxEVT_CHAR_HOOK);
    hook.m_keyCode = key;
    hook.m_shiftDown = shift;
    hook.SetEventObject(target);
    // Skipped: nobody took it.
    if (target->GetEventHandler()->ProcessEvent(hook) && !hook.GetSkipped()) return;
    wxKeyEvent down(wxEVT_KEY_DOWN);
    down.m_keyCode = key;
    down.m_shiftDown = shift;
    down.SetEventObject(target);
    target->GetEventHandler()->ProcessEvent(down);
}

// A key let go, to the focused control.
void releaseKey(wxWindow& window, int key) {
    wxWindow* focused = wxWindow::FindFocus();
    wxWindow* target = focused != nullptr ? focused : &window;
    wxKeyEvent up(wxEVT_KEY_UP);
    up.m_keyCode = key;
    up.SetEventObject(target);
    target->GetEventHandler()->ProcessEvent(up);
}

// Tab until `control` has the focus (at most a window's worth of controls).
void tabTo(wxWindow& window, wxWindow* control) {
    for (int tabs = 0; wxWindow::FindFocus() != control && tabs < 80; ++tabs) pressKey(window, WXK_TAB);
    ASSERT_EQ(wxWindow::FindFocus(), control);
    ASSERT_TRUE(gui::testing::runEventsUntil([&] { return control->HasFocus(); }, 2min));
}

// Whether the screen shows `colour` inside `rect` of `control` (in its own coordinates), polled
// until it does: what a person sees, painted on the server's own time.
bool showsColour(wxTopLevelWindow& window, wxWindow& control, const wxRect& rect, const wxColour& colour) {
    const std::uint32_t wanted =
        (std::uint32_t{colour.Red()} << 16) | (std::uint32_t{colour.Green()} << 8) | colour.Blue();
    return gui::testing::runEventsUntil(
        [&] {
            const gui::Pixels image = gui::captureWindow(window).image;
            if (image.empty()) return false;
            const wxPoint at = window.ScreenToClient(control.GetScreenPosition()) + rect.GetPosition();
            for (int y = std::max(at.y, 0); y < std::min(at.y + rect.height, image.height); ++y)
                for (int x = std::max(at.x, 0); x < std::min(at.x + rect.width, image.width); ++x)
                    if (image.at(x, y) == wanted) return true;
            return false;
        },
        2min);
}

// The controls of `order` that take the focus now, in order.
std::vector<wxWindow*> reachable(const std::vector<wxWindow*>& order) {
    std::vector<wxWindow*> out;
    for (wxWindow* c : order)
        if (c != nullptr && c->IsShown() && c->IsEnabled() && c->AcceptsFocusFromKeyboard()) out.push_back(c);
    return out;
}

// The control of `order` that has the window's focus (GTK's own within the window: a choice's
// focus is on its inner button), null for none.
wxWindow* focused(FocusOrder& order, const std::vector<wxWindow*>& controls) {
    const int at = order.focusedIndex();
    return at >= 0 && static_cast<std::size_t>(at) < controls.size() ? controls[static_cast<std::size_t>(at)] : nullptr;
}

// Tab from the focused control reaches each of `expected` once, in order, then the first again;
// Shift+Tab goes back.
void expectTabCycle(wxWindow& window, FocusOrder& order, const std::vector<wxWindow*>& all,
                    const std::vector<wxWindow*>& expected) {
    ASSERT_FALSE(expected.empty());
    const auto at = std::find(expected.begin(), expected.end(), focused(order, all));
    ASSERT_NE(at, expected.end()) << "the focus is on none of the window's controls";
    const std::size_t start = static_cast<std::size_t>(at - expected.begin());
    for (std::size_t step = 1; step <= expected.size(); ++step) {
        pressKey(window, WXK_TAB);
        gui::testing::runPendingEvents();  // one pass: the focus moves within the key's own handling
        EXPECT_EQ(focused(order, all), expected[(start + step) % expected.size()]) << "Tab " << step;
    }
    pressKey(window, WXK_TAB, true);
    gui::testing::runPendingEvents();  // one pass: the focus moves within the key's own handling
    EXPECT_EQ(focused(order, all), expected[(start + expected.size() - 1) % expected.size()]) << "Shift+Tab";
    pressKey(window, WXK_TAB);
}

// Shows the window and waits until the focus is on one of its controls.
void showAndFocus(wxTopLevelWindow& window, FocusOrder& order) {
    window.Show();
    // The keys go to the window that has the keyboard, which the window manager gives.
    EXPECT_TRUE(gui::testing::activate(window)) << window.GetTitle();
    EXPECT_TRUE(gui::testing::runEventsUntil([&] { return order.focusedIndex() >= 0; }, 2min)) << window.GetTitle();
}

// What a window paints: not one colour, and each of `controls` differs from the background there.
void expectPainted(wxWindow& window, const std::vector<wxWindow*>& controls, const std::string& name) {
    SCOPED_TRACE(name);
    gui::Pixels image;
    // The first paint follows the window's showing on the server's own time.
    ASSERT_TRUE(gui::testing::runEventsUntil(
        [&] {
            image = gui::captureWindow(window).image;
            if (image.empty()) return false;
            for (const std::uint32_t p : image.rgb)
                if (p != image.rgb.front()) return true;
            return false;
        },
        2min))
        << "the window's pixels are all one colour";
    const std::uint32_t background = image.at(image.width - 2, image.height - 2);
    for (wxWindow* control : controls) {
        const wxRect r(window.ScreenToClient(control->GetScreenPosition()), control->GetSize());
        bool differs = false;
        for (int y = std::max(r.y, 0); y < std::min(r.GetBottom(), image.height) && !differs; ++y)
            for (int x = std::max(r.x, 0); x < std::min(r.GetRight(), image.width) && !differs; ++x)
                differs = image.at(x, y) != background;
        EXPECT_TRUE(differs) << "control " << control->GetLabel() << " at " << r.x << "," << r.y
                             << " is painted as the background";
    }
}

class KeyboardTest : public ::testing::Test {
protected:
    fixtures::TempFolder work;
    FakeModel model;
    ScriptedPrompter prompter;
    LoadedSetter rig;
    LoadedAids aids;
    SetterSession setter{rig.setter, prompter};
    CrescendoSession crescendo{aids.crescendo, prompter};
    CombinationsSession combinations{aids.combinations, prompter};
    settings::PlayerSettings player;
    MainFrame* frame = nullptr;

    void open(int stops, wxSize client = wxSize(1200, 860)) {
        model.tremulants = {"Tremulant I", "Tremulant II"};
        buildOrgan(model, stops);
        model.session = &setter;
        model.crescendo = &crescendo;
        model.combinations = &combinations;
        model.crescendoShown = true;
        player.preferences.setOrgan(work.path(), "keyboard-test");
        player.organ.tuning.tuningLoaded = true;
        player.organ.tuning.loadCustomTemperaments(work.path());
        player.organ.voicing.perspectiveCount = 2;
        player.organ.voicing.voicingRankIds = {1};
        for (int note = 36; note <= 40; ++note) player.organ.voicing.organVoicing[{1, note}].baseHarm = 8;
        model.givenSettings = &player.organ;
        frame = new MainFrame(model, prompter);
        frame->SetClientSize(client);
        for (std::size_t i = 0; i < model.registers.registerCount.load(); ++i) frame->addRegisterButton(i);
        frame->tick();
        showAndFocus(*frame, frame->focusOrder());
        // The first main window of a process takes its start size as it is shown, whatever was
        // asked before: the test's size is asked again on the screen, as a person's drag does.
        EXPECT_TRUE(gui::testing::resizeOnScreen(*frame, client)) << "not resized on the screen";
        frame->relayout();
    }
    void TearDown() override {
        if (frame != nullptr && !model.closed) frame->Destroy();
        EXPECT_TRUE(gui::testing::runEventsUntil([this] { return model.closed; }, 2min))
            << "the main window did not close";
    }
    void click(int id) {
        wxCommandEvent event(wxEVT_BUTTON, id);
        frame->GetEventHandler()->ProcessEvent(event);
    }
    wxImage paintButton(ToggleButton& button) {
        return paintToImage(button.GetClientSize(), [&](wxDC& dc) { button.render(dc); });
    }
};

// The main window opened with the focus nowhere, and Tab moved it to nothing visible; Tab and Space
// on a stop drew nothing.
TEST_F(KeyboardTest, TheMainWindowIsUsedWithTheKeyboardAlone) {
    open(4);
    // The focus starts on the first command button in reading order (the leftmost).
    EXPECT_EQ(wxWindow::FindFocus(), frame->commandButton(4));
    const std::vector<wxWindow*> order = reachable(frame->focusControls());
    // The five commands, the coupler (top grid), the tremulants, the four stops, two perspectives'
    // sliders and the two manuals' keyboards.
    EXPECT_EQ(order.size(), 5u + 1 + 2 + 4 + 4 + 2);
    expectTabCycle(*frame, frame->focusOrder(), frame->focusControls(), order);

    // Tab to the second stop: Space draws it, Return takes it off again, and its ring shows.
    ToggleButton* stop = frame->registerButton(1);
    ASSERT_NE(stop, nullptr);
    const wxImage unfocused = paintButton(*stop);
    for (int tabs = 0; wxWindow::FindFocus() != stop && tabs < 40; ++tabs) pressKey(*frame, WXK_TAB);
    ASSERT_EQ(wxWindow::FindFocus(), stop);
    ASSERT_TRUE(gui::testing::runEventsUntil([&] { return stop->HasFocus(); }, 2min));
    pressKey(*frame, WXK_SPACE);
    EXPECT_EQ(model.registers.switchState()[1].load(), 1);
    pressKey(*frame, WXK_RETURN);
    EXPECT_EQ(model.registers.switchState()[1].load(), 0);
    const wxImage focused = paintButton(*stop);
    const int h = stop->GetClientSize().GetHeight();
    EXPECT_NE(pixel(focused, 3, h / 2), pixel(unfocused, 3, h / 2)) << "no ring on the focused stop";
    EXPECT_EQ(pixel(focused, 10, 6), pixel(unfocused, 10, 6));  // the face itself stays
    // A tremulant button likewise.
    for (int tabs = 0; wxWindow::FindFocus() != frame->tremulantButton(1) && tabs < 40; ++tabs) pressKey(*frame, WXK_TAB);
    pressKey(*frame, WXK_SPACE);
    EXPECT_EQ(model.presses, std::vector<std::int32_t>{1});
}

// The on-screen keyboards were the mouse's alone: Tab passed them by and no key played them.
TEST_F(KeyboardTest, AnOnScreenKeyboardIsReachedWithTabAndPlayedWithSpaceOrReturn) {
    open(4);
    // Both keyboards come last in Tab's order, the upper (manual 2) first.
    const std::vector<wxWindow*> order = reachable(frame->focusControls());
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[order.size() - 2], frame->keyboardArea(0));
    EXPECT_EQ(order.back(), frame->keyboardArea(1));
    PaintedArea& great = *frame->keyboardArea(0);
    const KeyboardInfo keyboard = frame->layout().keyboards[0];
    ASSERT_EQ(keyboard.manualId, 2);
    const auto keyRect = [&](std::int32_t note) {
        for (const KeyShape& key : keyboardKeys(keyboard))
            if (key.note == note)
                return wxRect(key.rect.left - keyboard.rect.left, key.rect.top - keyboard.rect.top, key.rect.width(),
                              key.rect.height());
        return wxRect();
    };
    const wxColour cursor(232, 118, 18);
    // No cursor while another control has the focus.
    const wxImage unfocused = paintToImage(great.GetClientSize(), [&](wxDC& dc) { great.render(dc); });
    for (int y = 0; y < unfocused.GetHeight(); ++y)
        for (int x = 0; x < unfocused.GetWidth(); ++x) ASSERT_NE(pixel(unfocused, x, y), cursor) << x << "," << y;
    tabTo(*frame, &great);
    EXPECT_EQ(frame->keyCursor(0), 60);
    EXPECT_TRUE(showsColour(*frame, great, keyRect(60), cursor)) << "no key cursor shows on middle C";

    // The arrows move the cursor: a semitone, an octave, the ends, never past them.
    struct Move {
        int key;
        std::int32_t note;
    };
    for (const Move& m : {Move{WXK_RIGHT, 61}, Move{WXK_UP, 73}, Move{WXK_DOWN, 61}, Move{WXK_HOME, 36},
                          Move{WXK_LEFT, 36}, Move{WXK_END, 96}, Move{WXK_UP, 96}, Move{WXK_LEFT, 95}}) {
        pressKey(*frame, m.key);
        EXPECT_EQ(frame->keyCursor(0), m.note) << m.key;
    }
    EXPECT_EQ(wxWindow::FindFocus(), &great) << "an arrow moved the focus away";
    EXPECT_TRUE(showsColour(*frame, great, keyRect(95), cursor)) << "the cursor does not show where it went";

    // Space held plays the cursor's key (the key repeats meanwhile), and letting it go releases it.
    pressKey(*frame, WXK_SPACE);
    EXPECT_EQ(model.mouse, mouseKeyWord(2, 95));
    pressKey(*frame, WXK_SPACE);
    EXPECT_EQ(model.mouse, mouseKeyWord(2, 95));
    EXPECT_TRUE(showsColour(*frame, great, keyRect(95), wxColour(123, 190, 146))) << "the held key is not painted held";
    // The held key follows the cursor, as it follows the mouse along the keys.
    pressKey(*frame, WXK_LEFT);
    EXPECT_EQ(model.mouse, mouseKeyWord(2, 94));
    EXPECT_TRUE(showsColour(*frame, great, keyRect(94), wxColour(48, 135, 87)))
        << "the held black key is not painted held";
    releaseKey(*frame, WXK_SPACE);
    EXPECT_EQ(model.mouse, kNoMouseKey);
    // Return likewise; the other key's release lets nothing go.
    pressKey(*frame, WXK_RETURN);
    EXPECT_EQ(model.mouse, mouseKeyWord(2, 94));
    releaseKey(*frame, WXK_SPACE);
    EXPECT_EQ(model.mouse, mouseKeyWord(2, 94));
    releaseKey(*frame, WXK_RETURN);
    EXPECT_EQ(model.mouse, kNoMouseKey);
}

// A key held with Space whose release goes to another control (Tab moved the focus, another window
// took the keyboard) would have sounded for ever.
TEST_F(KeyboardTest, AKeyHeldOnTheOnScreenKeyboardIsReleasedWhenItLosesTheFocus) {
    open(4);
    PaintedArea& great = *frame->keyboardArea(0);
    tabTo(*frame, &great);
    pressKey(*frame, WXK_SPACE);
    ASSERT_EQ(model.mouse, mouseKeyWord(2, 60));
    pressKey(*frame, WXK_TAB);
    EXPECT_TRUE(gui::testing::runEventsUntil([&] { return model.mouse == kNoMouseKey; }, 2min))
        << "the key still sounds after the focus left the keyboard";
    EXPECT_EQ(wxWindow::FindFocus(), frame->keyboardArea(1));
    releaseKey(*frame, WXK_SPACE);
    EXPECT_EQ(model.mouse, kNoMouseKey);

    // The window loses the keyboard to another one.
    pressKey(*frame, WXK_SPACE);
    ASSERT_EQ(model.mouse, mouseKeyWord(1, 60));
    wxActivateEvent inactive(wxEVT_ACTIVATE, false);
    inactive.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(inactive);
    EXPECT_EQ(model.mouse, kNoMouseKey);

    // The mouse took the key over meanwhile: Space's release leaves the mouse's key alone.
    pressKey(*frame, WXK_SPACE);
    model.mouse = mouseKeyWord(1, 40);
    releaseKey(*frame, WXK_SPACE);
    EXPECT_EQ(model.mouse, mouseKeyWord(1, 40));
}

TEST_F(KeyboardTest, TabScrollsAStopOutOfThePanelIntoIt) {
    open(40, wxSize(900, 640));
    ASSERT_EQ(frame->panelScroll(), 0);
    ToggleButton* last = frame->registerButton(39);
    ASSERT_NE(last, nullptr);
    EXPECT_FALSE(last->IsShown());
    for (int tabs = 0; wxWindow::FindFocus() != last && tabs < 80; ++tabs) pressKey(*frame, WXK_TAB);
    EXPECT_EQ(wxWindow::FindFocus(), last);
    EXPECT_TRUE(last->IsShown());
    EXPECT_GT(frame->panelScroll(), 0);
    // And back to the first stop: the panel scrolls up again.
    ToggleButton* first = frame->registerButton(0);
    for (int tabs = 0; wxWindow::FindFocus() != first && tabs < 80; ++tabs) pressKey(*frame, WXK_TAB, true);
    EXPECT_EQ(wxWindow::FindFocus(), first);
    EXPECT_TRUE(first->IsShown());
}

// Every tool window opens with the focus on a control and Tab reaches all of them in turn.
TEST_F(KeyboardTest, EveryToolWindowStartsWithTheFocusOnAControlAndTabReachesEachOnce) {
    open(4);
    click(kSetterButtonId);
    click(kCrescendoButtonId);
    click(kCombinationsButtonId);
    click(kTuningButtonId);
    click(kVoicingButtonId);
    std::vector<std::pair<const char*, wxTopLevelWindow*>> windows = {
        {"setter", frame->setterFrame()},       {"crescendo", frame->crescendoWindow()},
        {"combinations", frame->combinationsWindow()}, {"tuning", frame->tuningWindow()},
        {"voicing", frame->voicingWindow()}};
    frame->tuningWindow()->openCustomTemperamentWindow();
    windows.push_back({"custom temperament", frame->tuningWindow()->customWindow()});
    for (const auto& [name, window] : windows) {
        SCOPED_TRACE(name);
        ASSERT_NE(window, nullptr);
        FocusOrder* order = nullptr;
        if (auto* w = dynamic_cast<SetterFrame*>(window)) order = &w->focusOrder();
        if (auto* w = dynamic_cast<AidGridWindow*>(window)) order = &w->focusOrder();
        if (auto* w = dynamic_cast<TuningWindow*>(window)) order = &w->focusOrder();
        if (auto* w = dynamic_cast<VoicingWindow*>(window)) order = &w->focusOrder();
        if (auto* w = dynamic_cast<CustomTemperamentWindow*>(window)) order = &w->focusOrder();
        ASSERT_NE(order, nullptr);
        showAndFocus(*window, *order);
        const std::vector<wxWindow*> all = order->controls();
        const std::vector<wxWindow*> expected = reachable(all);
        EXPECT_GE(expected.size(), 3u);
        expectTabCycle(*window, *order, all, expected);
    }
    // The setter's SET is pressed with Space, and its pistons are reached with Tab from the start.
    SetterFrame& s = *frame->setterFrame();
    showAndFocus(s, s.focusOrder());
    for (int tabs = 0; wxWindow::FindFocus() != s.button(kSetterSetId) && tabs < 80; ++tabs) pressKey(s, WXK_TAB);
    ASSERT_EQ(wxWindow::FindFocus(), s.button(kSetterSetId));
    EXPECT_TRUE(gui::testing::runEventsUntil([&] { return s.button(kSetterSetId)->HasFocus(); }, 2min));
    pressKey(s, WXK_SPACE);
    EXPECT_TRUE(s.setArmed());
    pressKey(s, WXK_RETURN);
    EXPECT_FALSE(s.setArmed());
}

// The crescendo's and the combinations' grids were clicked only: Tab passed them by.
TEST_F(KeyboardTest, TheAidGridsAreReachedWithTabTheirCursorMovesAndSpaceOrReturnSetsTheCell) {
    open(4);
    const wxColour cursor(24, 84, 196);
    click(kCrescendoButtonId);
    CrescendoWindow& c = *frame->crescendoWindow();
    showAndFocus(c, c.focusOrder());
    ASSERT_NE(c.gridArea(), nullptr);
    EXPECT_EQ(reachable(c.focusOrder().controls()).back(), c.gridArea());
    tabTo(c, c.gridArea());
    EXPECT_EQ(c.cursorRow(), 0);
    EXPECT_EQ(c.cursorColumn(), 0);
    EXPECT_TRUE(showsColour(c, *c.gridArea(), wxRect(0, 0, 25, 25), cursor)) << "no cursor on the first cell";
    const auto stages = [&] {
        std::vector<std::int32_t> out;
        for (const auto& m : crescendo.view()->members) out.push_back(m.stage);
        return out;
    };
    ASSERT_EQ(stages(), (std::vector<std::int32_t>{1, 2, 3, 0}));
    // Octave (row 1, from stage 2): Space on its green cell at stage 5 takes it out of the crescendo,
    // Return there makes it sound from stage 5, as clicks do.
    for (const int key : {WXK_DOWN, WXK_RIGHT, WXK_RIGHT, WXK_RIGHT, WXK_RIGHT}) pressKey(c, key);
    EXPECT_EQ(c.cursorRow(), 1);
    EXPECT_EQ(c.cursorColumn(), 4);
    EXPECT_EQ(c.firstStage(), 1) << "the arrows paged while the grid had the keyboard";
    EXPECT_TRUE(showsColour(c, *c.gridArea(), wxRect(4 * 25, 25, 25, 25), cursor))
        << "the cursor does not show where it went";
    pressKey(c, WXK_SPACE);
    aids.block();
    c.refresh();
    EXPECT_EQ(stages(), (std::vector<std::int32_t>{1, 0, 3, 0}));
    pressKey(c, WXK_RETURN);
    aids.block();
    c.refresh();
    EXPECT_EQ(stages(), (std::vector<std::int32_t>{1, 5, 3, 0}));
    // The stages shown follow the cursor: End shows the last (30 of 30, 24 at a time), Page Up the
    // page before it, as "<" does; Right past the last shown stage moves them by one.
    pressKey(c, WXK_END);
    EXPECT_EQ(c.cursorColumn(), 29);
    EXPECT_EQ(c.firstStage(), 7);
    pressKey(c, WXK_PAGEUP);
    EXPECT_EQ(c.firstStage(), 1);
    EXPECT_EQ(c.cursorColumn(), 23);
    pressKey(c, WXK_RIGHT);
    EXPECT_EQ(c.firstStage(), 2);
    EXPECT_EQ(c.cursorColumn(), 24);
    pressKey(c, WXK_PAGEDOWN);
    EXPECT_EQ(c.firstStage(), 7);
    EXPECT_EQ(wxWindow::FindFocus(), c.gridArea());
    // A click puts the cursor on the cell it sets; the mouse does as it did.
    c.clickAt(230 + 25 * 2 + 3, 120 + 25 * 3 + 3);
    EXPECT_EQ(c.cursorRow(), 3);
    EXPECT_EQ(c.cursorColumn(), 6 + 2);

    click(kCombinationsButtonId);
    CombinationsWindow& k = *frame->combinationsWindow();
    showAndFocus(k, k.focusOrder());
    ASSERT_NE(k.gridArea(), nullptr);
    EXPECT_EQ(reachable(k.focusOrder().controls()).back(), k.gridArea());
    tabTo(k, k.gridArea());
    EXPECT_TRUE(showsColour(k, *k.gridArea(), wxRect(0, 0, 107, 26), cursor)) << "no cursor on the first cell";
    const auto program = [&](std::size_t combination, std::size_t sw) {
        return combinations.view()->programs[combination * 4 + sw] != 0;
    };
    pressKey(k, WXK_DOWN);
    pressKey(k, WXK_SPACE);
    aids.block();
    k.refresh();
    EXPECT_TRUE(program(0, 1));
    pressKey(k, WXK_RETURN);
    aids.block();
    k.refresh();
    EXPECT_FALSE(program(0, 1));
    // Ten combinations, seven shown: Page Down shows the last seven, the cursor keeping its column.
    pressKey(k, WXK_PAGEDOWN);
    EXPECT_EQ(k.firstColumn(), 3);
    EXPECT_EQ(k.cursorColumn(), 3);
    pressKey(k, WXK_END);
    EXPECT_EQ(k.cursorColumn(), 9);
    pressKey(k, WXK_UP);
    pressKey(k, WXK_SPACE);
    aids.block();
    k.refresh();
    EXPECT_FALSE(program(9, 0)) << "Space did not take Piano's Prinzipal off";
    EXPECT_TRUE(showsColour(k, *k.gridArea(), wxRect(6 * 107, 0, 107, 26), cursor)) << "the cursor does not show";
}

// The voicing grid was the mouse's alone: Tab passed it by.
TEST_F(KeyboardTest, TheVoicingGridIsReachedWithTabAndItsValuesMovedWithTheKeys) {
    open(4);
    click(kVoicingButtonId);
    VoicingWindow& v = *frame->voicingWindow();
    showAndFocus(v, v.focusOrder());
    VoicingGrid& grid = v.grid();
    tabTo(v, &grid);
    const wxColour cursor(24, 84, 196), held(232, 118, 18);
    // The first pipe is selected as the cursor's row, its pitch as its column.
    EXPECT_EQ(grid.selectedNote(), 36);
    EXPECT_EQ(grid.cursorColumn(), 0);
    EXPECT_TRUE(showsColour(v, grid, wxRect(0, 0, 4, grid.GetClientSize().GetHeight()), cursor)) << "no focus edge";
    pressKey(v, WXK_DOWN);
    pressKey(v, WXK_RIGHT);
    EXPECT_EQ(grid.selectedNote(), 37);
    EXPECT_EQ(grid.cursorColumn(), 1);
    // Space takes hold of the first perspective's level; Right moves it a hundredth of its 66 dB,
    // Shift+Right a thousandth; Space lets go: one step of undo for the whole hold.
    settings::OrganVoicing& voicing = player.organ.voicing;
    v.editor().coupleLevels = false;
    const std::size_t undo = v.editor().history().size();
    pressKey(v, WXK_SPACE);
    EXPECT_TRUE(grid.holding());
    EXPECT_TRUE(
        showsColour(v, grid, wxRect(0, kGridHeaderHeight, grid.GetClientSize().GetWidth(), kGridRowHeight * 2), held))
        << "the held value does not show";
    pressKey(v, WXK_RIGHT);
    pressKey(v, WXK_RIGHT, true);
    EXPECT_NEAR(columnValue(voicing, 1, 37, 1), 0.66 + 0.066, 1e-9);
    EXPECT_NEAR(columnValue(voicing, 1, 37, 2), 0, 1e-9);
    pressKey(v, WXK_SPACE);
    EXPECT_FALSE(grid.holding());
    EXPECT_EQ(v.editor().history().size(), undo + 1);
    // Let go, Right moves the cursor again, not the value.
    pressKey(v, WXK_RIGHT);
    EXPECT_EQ(grid.cursorColumn(), 2);
    EXPECT_NEAR(columnValue(voicing, 1, 37, 1), 0.726, 1e-9);
    // Escape lets go too; so does the focus going elsewhere.
    pressKey(v, WXK_RETURN);
    pressKey(v, WXK_LEFT);
    pressKey(v, WXK_ESCAPE);
    EXPECT_FALSE(grid.holding());
    EXPECT_NEAR(columnValue(voicing, 1, 37, 2), -0.66, 1e-9);
    pressKey(v, WXK_SPACE);
    pressKey(v, WXK_TAB);
    EXPECT_TRUE(gui::testing::runEventsUntil([&] { return !grid.holding(); }, 2min));
    EXPECT_FALSE(v.editor().dragging());
}

TEST_F(KeyboardTest, EveryWindowPaintsItsControlsOverItsBackground) {
    open(4);
    expectPainted(*frame, {frame->commandButton(0), frame->registerButton(0), frame->mixerSlider(0)}, "main");
    click(kSetterButtonId);
    SetterFrame& s = *frame->setterFrame();
    showAndFocus(s, s.focusOrder());
    expectPainted(s, {s.button(kSetterGeneralBaseId + 1), s.button(kSetterSetId), s.button(kSetterLoadId)}, "setter");
    click(kTuningButtonId);
    TuningWindow& t = *frame->tuningWindow();
    showAndFocus(t, t.focusOrder());
    expectPainted(t, {t.temperamentChoice(), t.slider(TuningSlider::Wind), t.a1Radio(0)}, "tuning");
    t.openCustomTemperamentWindow();
    showAndFocus(*t.customWindow(), t.customWindow()->focusOrder());
    expectPainted(*t.customWindow(),
                  {static_cast<wxWindow*>(t.customWindow()->nameField()), static_cast<wxWindow*>(t.customWindow()->centsField(11))},
                  "custom temperament");
    click(kCrescendoButtonId);
    CrescendoWindow& c = *frame->crescendoWindow();
    showAndFocus(c, c.focusOrder());
    expectPainted(c, {c.slider(), c.enableBox()}, "crescendo");
    click(kCombinationsButtonId);
    CombinationsWindow& k = *frame->combinationsWindow();
    showAndFocus(k, k.focusOrder());
    expectPainted(k, {k.trigger(0)}, "combinations");
    click(kVoicingButtonId);
    VoicingWindow& v = *frame->voicingWindow();
    showAndFocus(v, v.focusOrder());
    expectPainted(v, {static_cast<wxWindow*>(v.rankList()), static_cast<wxWindow*>(&v.grid())}, "voicing");
}

// The close question ("Crescendobelegung") and every other question the player asks: the real box,
// painted, and Escape answers it with Cancel (nothing stored, nothing lost, the window stays).
TEST(PlayerQuestions, EscapeAnswersEveryQuestionWithItsSafeChoiceAndTheBoxPaints) {
    const struct {
        std::string caption, text;
    } questions[] = {
        {crescendoTexts().askCaption, crescendoTexts().askUnsaved},
        {combinationsTexts().askCaption, combinationsTexts().askUnsaved},
        {"Sonnarius Kombinationen", "Setzerbelegungen wurden geändert. Soll das Setzerprofil gespeichert werden?"},
        {kSetterCaption, "Ungespeicherte Setzerbelegungen vor dem Profilwechsel speichern?"},
        {"Voicing", "Voicing-Korrekturen wurden geändert. Als Benutzerprofil speichern?"},
        {"Voicing", "Alle persönlichen Voicingwerte löschen?"},
    };
    // A window that has the keyboard when the question comes (as a tool window has after it opened):
    // the box must take the keyboard from it, or Escape goes to that window.
    auto* other = new wxFrame(nullptr, wxID_ANY, "Anderes Fenster", wxPoint(0, 0), wxSize(300, 200));
    other->Show();
    other->Raise();
    ASSERT_TRUE(gui::testing::runEventsUntil([&] { return other->IsActive(); }, 2min));
    for (const auto& q : questions) {
        SCOPED_TRACE(q.caption);
        other->Raise();
        ASSERT_TRUE(gui::testing::runEventsUntil([&] { return other->IsActive(); }, 2min));
        DialogPrompter prompter;
        bool painted = false, onButton = false, active = false, escaped = false;
        const sonnarius::fixtures::Deadline patience(2min);
        wxTimer poll;
        // From inside the box's own loop: once it shows, read its pixels, then press Escape.
        poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            for (wxWindow* top : wxTopLevelWindows) {
                auto* box = dynamic_cast<wxDialog*>(top);
                if (box == nullptr || !box->IsShown() || !box->IsModal()) continue;
                const gui::Pixels image = gui::captureWindow(*box).image;
                for (const std::uint32_t p : image.rgb) painted = painted || p != image.rgb.front();
                if (!painted) return;  // not painted yet: again at the next tick
                // The keyboard goes to it, its focus on one of its buttons from the start.
                const wxWindow* focusedButton = dynamic_cast<wxButton*>(wxWindow::FindFocus());
                onButton = focusedButton != nullptr && wxGetTopLevelParent(const_cast<wxWindow*>(focusedButton)) == box;
                active = box->IsActive();
                if ((!onButton || !active) && !patience.passed()) return;
                wxKeyEvent escape(wxEVT_CHAR_HOOK);
                escape.m_keyCode = WXK_ESCAPE;
                escape.SetEventObject(box);
                box->GetEventHandler()->ProcessEvent(escape);
                escaped = true;
                poll.Stop();
                return;
            }
        });
        poll.Start(50);
        const Answer answer = prompter.askYesNoCancel(q.caption, q.text);
        poll.Stop();
        EXPECT_TRUE(painted);
        EXPECT_TRUE(onButton);
        EXPECT_TRUE(active);
        EXPECT_TRUE(escaped);
        EXPECT_EQ(answer, Answer::Cancel);
    }
    other->Destroy();
    gui::testing::runPendingEvents();
}

}  // namespace
}  // namespace sonnarius::windows::testing

namespace sonnarius::windows::testing {
namespace {

// The temperament form's refusal of an empty name ("Bitte einen Namen …") gives the keyboard back to
// the form once it closes, and Escape then closes the form without saving, as "Abbrechen" does:
// after the box had closed no control of the form had the keyboard, and Escape reached nothing.
TEST(TemperamentForm, AfterItsBoxTheFormHasTheKeyboardAndEscapeCancelsIt) {
    fixtures::TempFolder work;
    settings::PlayerSettings player;
    player.preferences.setOrgan(work.path(), "form");
    player.organ.tuning.loadCustomTemperaments(work.path());
    DialogPrompter boxes;
    auto* form = new CustomTemperamentWindow(nullptr, player.organ, boxes, [] {});
    const wxWeakRef<CustomTemperamentWindow> open(form);
    form->Show();
    ASSERT_TRUE(gui::testing::activate(*form));
    form->nameField()->SetValue("");
    wxWindow* save = form->FindWindow(kSaveTemperamentId);
    ASSERT_NE(save, nullptr);
    std::string caption;
    // Answered with its button from inside its own loop, as a person does.
    EXPECT_TRUE(gui::testing::judgeModalBox([&] { EXPECT_TRUE(gui::testing::clickWithMouse(*save)); },
                                            [&](wxDialog& box) {
                                                caption = box.GetTitle().utf8_string();
                                                box.EndModal(wxID_OK);
                                            },
                                            [] {}));
    EXPECT_EQ(caption, kTemperamentCaption);
    ASSERT_TRUE(open);
    EXPECT_TRUE(gui::testing::runEventsUntil(
        [&] {
            wxWindow* focused = wxWindow::FindFocus();
            return focused != nullptr && wxGetTopLevelParent(focused) == form && form->IsActive();
        },
        2min))
        << "the form did not get the keyboard back";
    ASSERT_TRUE(gui::testing::typeKey(WXK_ESCAPE));
    EXPECT_TRUE(gui::testing::runEventsUntil([&] { return !open; }, 2min)) << "Escape did not close the form";
    EXPECT_TRUE(player.organ.tuning.customTemperaments.empty());
    if (open) form->Destroy();
    gui::testing::runPendingEvents();  // lets the form go
}

}  // namespace
}  // namespace sonnarius::windows::testing
