#pragma once
#include <wx/display.h>

#include "player/settings/player_settings.h"
#include "player/windows/combinations_session.h"
#include "player/windows/combinations_window.h"
#include "player/windows/crescendo_session.h"
#include "player/windows/crescendo_window.h"
#include "player/windows/main_frame.h"
#include "player/windows/setter_frame.h"
#include "player/windows/setter_session.h"
#include "player/windows/tuning_window.h"
#include "player/windows/voicing_window.h"
#include "player/windows/window_texts.h"
#include "tests/player/windows/windows/main_frame_fixture.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/gui/event_loop.h"
#include "tests/support/windows/aids_fixture.h"
#include "tests/support/windows/setter_fixture.h"

// The main window on an organ of the demo organ's shape, with every aid loaded and the organ's
// settings given, so that each of its command buttons opens its window.
namespace sonnarius::windows::testing {

// A window one of the main window's buttons opens, and where the main window keeps it.
struct ButtonWindow {
    const char* name;
    int button;
    wxTopLevelWindow* (*window)(MainFrame& frame);
};
inline constexpr ButtonWindow kButtonWindows[] = {
    {"setter", kSetterButtonId, [](MainFrame& f) -> wxTopLevelWindow* { return f.setterFrame(); }},
    {"crescendo", kCrescendoButtonId, [](MainFrame& f) -> wxTopLevelWindow* { return f.crescendoWindow(); }},
    {"combinations", kCombinationsButtonId, [](MainFrame& f) -> wxTopLevelWindow* { return f.combinationsWindow(); }},
    {"tuning", kTuningButtonId, [](MainFrame& f) -> wxTopLevelWindow* { return f.tuningWindow(); }},
    {"voicing", kVoicingButtonId, [](MainFrame& f) -> wxTopLevelWindow* { return f.voicingWindow(); }},
};

class ToolWindows : public ::testing::Test {
protected:
    fixtures::TempFolder work;
    FakeModel model;
    settings::PlayerSettings player;
    ScriptedPrompter prompter;
    LoadedAids aids;
    CrescendoSession crescendo{aids.crescendo, prompter};
    CombinationsSession combinations{aids.combinations, prompter};
    LoadedSetter rig;
    SetterSession setter{rig.setter, prompter};
    MainFrame* frame = nullptr;

    void SetUp() override {
        // The demo organ's shape: three manuals, seven stops, couplers, a tremulant, two perspectives.
        buildOrgan(model, 7);
        model.organDoc.manuals[3] = {3, 36, 96, "Swell"};
        model.organDoc.ranks[1].name = "Principal 8'";
        model.tremulants = {"Tremulant"};
        model.perspectives = {"Close", "Rear"};
        model.figures = StatusFigures{};
        model.crescendo = &crescendo;
        model.combinations = &combinations;
        model.crescendoShown = true;
        model.session = &setter;
        player.preferences.setOrgan(work.path(), "small-screen");
        settings::PipeTuning& tuning = player.organ.tuning;
        tuning.tuningIdentity = "small-screen";
        tuning.tuningLoaded = true;
        tuning.anyReedRank = true;
        tuning.loadCustomTemperaments(work.path());
        settings::OrganVoicing& voicing = player.organ.voicing;
        voicing.perspectiveCount = 2;
        voicing.voicingRankIds = {1};
        for (int note = 36; note <= 96; ++note) voicing.organVoicing[{1, note}].baseHarm = 8;
        model.givenSettings = &player.organ;
        frame = new MainFrame(model, prompter);
        frame->Show();
        for (std::size_t i = 0; i < model.registers.registerCount.load(); ++i) frame->addRegisterButton(i);
        frame->tick();
        ASSERT_TRUE(gui::testing::runEventsUntilOnScreen(*frame));
        gui::testing::runPendingEvents();
    }
    // A press of the main window's button `id`, as its click gives it.
    void click(int id) {
        wxCommandEvent event(wxEVT_BUTTON, id);
        frame->GetEventHandler()->ProcessEvent(event);
    }
    // The window `b`'s button opens (or shows again), once pressed.
    wxTopLevelWindow* open(const ButtonWindow& b) {
        click(b.button);
        return b.window(*frame);
    }
    void TearDown() override {
        if (frame != nullptr && !model.closed) frame->Destroy();
        EXPECT_TRUE(
            gui::testing::runEventsUntil([this] { return model.closed || frame == nullptr; }, std::chrono::minutes(2)))
            << "the main window did not close";
    }
};

}  // namespace sonnarius::windows::testing
