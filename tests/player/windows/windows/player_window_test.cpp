// The player with its main window: SonnariusPerfHost's entry and engine assembly on a small demo
// organ, played by clicking the window as an organist does.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/timer.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "player/loading/player_owners.h"
#include "player/organ/organ.h"
#include "player/program/player_entry.h"
#include "player/windows/keyboard_layout.h"
#include "player/windows/main_frame.h"
#include "player/windows/player_window.h"
#include "player/windows/toggle_button.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/gui/artefacts.h"
#include "tools/demo/demo_organ.h"

namespace sonnarius::windows::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct QuietPrompter : program::Prompter {
    std::vector<std::string> errors;
    void error(std::string_view caption, std::string_view text) override {
        errors.push_back(std::string(caption) + ": " + std::string(text));
    }
    void warning(std::string_view, std::string_view) override {}
};

// The largest sample of a float WAV file that the recorder wrote (44-byte header).
float loudestSample(const std::string& bytes) {
    float loudest = 0.0f;
    for (std::size_t at = 44; at + 4 <= bytes.size(); at += 4) {
        float v = 0.0f;
        std::memcpy(&v, bytes.data() + at, 4);
        loudest = std::max(loudest, std::fabs(v));
    }
    return loudest;
}

// Steps run one after another on the window's own loop, each once its condition holds.
class Script {
public:
    struct Step {
        std::function<bool()> ready;
        std::function<void()> act;
    };
    explicit Script(std::vector<Step> steps) : steps_(std::move(steps)) {
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            if (next_ < steps_.size() && steps_[next_].ready()) steps_[next_++].act();
        });
        timer_.Start(20);
    }
    std::size_t done() const { return next_; }

private:
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    wxTimer timer_;
};

TEST(PlayerWindow, AStopClickedOnAndAKeyPressedWithTheMouseSoundInTheRecording) {
    fixtures::TempFolder work;
    fixtures::CurrentFolder current(work.path());
    fixtures::ScopedEnv settings("APPDATA", (work.path() / "settings").c_str());
    const auto organFolder = work.path() / "organ";
    demo::DemoOrganOptions options;
    options.noises = false;  // silence until a pipe sounds
    options.ranks = 2;
    options.sampleRate = 48000;
    options.mainSeconds = 0.15;
    options.releaseSeconds = 0.05;
    demo::writeDemoOrgan(organFolder, options);

    loading::PlayerOwners owners;
    program::RegisterTables tables;
    program::RunState state;
    QuietPrompter prompter;
    WindowedPlayer window(tables);
    std::FILE* out = std::tmpfile();
    program::PlayerEnvironment env;
    env.prompter = &prompter;
    env.window = &window.sink();
    env.face = &window;
    env.engineLink = &window.link();
    env.windowLine = "main window: shown";
    env.tables = &tables;
    env.state = &state;
    env.processors = 2;
    env.out = out;
    env.progress = nullptr;
    const std::string take = (work.path() / "take.wav").string();
    const std::vector<std::string> args = {"SonnariusPerfHost", organFolder.string(), "-1", "wasapi", "0", "play",
                                           "1", "mainstream", "organjson=" + (organFolder / "organ.json").string(),
                                           "logicjson=" + (organFolder / "logic.json").string(), "mididsp=normal",
                                           "audiodevice=null", "wasapimode=exclusive", "record=" + take};

    Clock::time_point last;
    std::int32_t manual = 0;
    WindowRect key;
    std::uint8_t drawnByClick = 0;
    auto after = [&last](int ms) {
        return [&last, ms] { return Clock::now() - last >= std::chrono::milliseconds(ms); };
    };
    auto mouse = [&](wxEventType type, bool down) {
        wxWindow& canvas = window.frame()->canvas();
        wxMouseEvent event(type);
        event.SetEventObject(&canvas);
        event.SetPosition(wxPoint(key.left + key.width() / 2, key.bottom - 4));
        event.m_leftDown = down;
        canvas.GetEventHandler()->ProcessEvent(event);
        last = Clock::now();
    };
    Script script({
        // Every register button is there and the engine plays: click the first stop.
        {[&] {
             return window.frame() != nullptr && window.link().everAttached() && tables.registerCount.load() > 0 &&
                    window.frame()->registerButtonCount() == tables.registerCount.load();
         },
         [&] {
             manual = organ::currentOrgan()->stops.begin()->second.manualId;
             window.frame()->registerButton(0)->press();
             drawnByClick = tables.switchState()[0].load();
             last = Clock::now();
         }},
        // The logic has taken the stop: press middle C of its manual with the mouse.
        {after(150),
         [&] {
             for (const KeyboardInfo& keyboard : window.frame()->layout().keyboards)
                 if (keyboard.manualId == manual)
                     for (const KeyShape& shape : keyboardKeys(keyboard))
                         if (shape.note == 60) key = shape.rect;
             mouse(wxEVT_LEFT_DOWN, true);
         }},
        {after(400),
         [&] {
             gui::testing::saveScreenshot(*window.frame(), "player-windows", "demo-organ-playing");
             mouse(wxEVT_LEFT_UP, false);
         }},
        {after(200), [&] { window.frame()->Close(true); }},
    });

    const int code = program::runPlayer(args, env);
    std::rewind(out);
    std::string summary;
    for (int c; (c = std::fgetc(out)) != EOF;) summary += static_cast<char>(c);
    std::fclose(out);

    ASSERT_EQ(code, 0) << summary << (prompter.errors.empty() ? "" : prompter.errors.front());
    EXPECT_EQ(script.done(), 4u);
    EXPECT_EQ(drawnByClick, 1);
    EXPECT_GT(key.width(), 0) << "no keyboard for manual " << manual;
    EXPECT_GT(loudestSample(fixtures::readWholeFile(take)), 0.01f)
        << summary << fixtures::readWholeFile(work.path() / "SonnariusStart_v140.log");
    EXPECT_EQ(summary.find("stereo voices peak: 0\n"), std::string::npos) << summary;
    EXPECT_NE(fixtures::readWholeFile(work.path() / "SonnariusStart_v140.log").find("| main window: shown"),
              std::string::npos);
}

}  // namespace
}  // namespace sonnarius::windows::testing
