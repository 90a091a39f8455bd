// The player with its main window: SonnariusPerfHost's entry and engine assembly on a small demo
// organ, played by clicking the window as an organist does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dcmemory.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
// After msgdlg.h, which it builds on.
#include <wx/generic/msgdlgg.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/termination_signals.h"
#include "player/loading/player_owners.h"
#include "player/organ/organ.h"
#include "player/program/engine_assembly.h"
#include "player/settings/preference_store.h"
#include "player/program/player_entry.h"
#include "player/registration/crescendo_definition.h"
#include "player/windows/combinations_layout.h"
#include "player/windows/combinations_window.h"
#include "player/windows/crescendo_layout.h"
#include "player/windows/crescendo_window.h"
#include "player/windows/keyboard_layout.h"
#include "player/windows/main_frame.h"
#include "player/program/player_engine.h"
#include "player/windows/player_window.h"
#include "player/windows/setter_frame.h"
#include "player/windows/setter_panel.h"
#include "player/windows/setter_session.h"
#include "player/windows/toggle_button.h"
#include "player/windows/tuning_window.h"
#include "player/windows/voicing_window.h"
#include "tests/support/common/line_client.h"
#include "tests/support/common/blocked_writes.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/gui/artefacts.h"
#include "tests/support/gui/screen_faults.h"
#include "tests/support/gui/screen_windows.h"
#include "tests/support/polling/poll.h"
#include "tests/support/windows/scripted_prompter.h"
#include "tests/support/demo/demo_organs.h"
#include "tools/demo/demo_organ.h"
#include "tools/demo/demo_piece.h"

namespace sonnarius::windows::testing {
namespace {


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

// The left channel of a float stereo WAV file that the recorder wrote (44-byte header).
std::vector<float> leftChannel(const std::string& bytes) {
    std::vector<float> left;
    for (std::size_t at = 44; at + 8 <= bytes.size(); at += 8) {
        float v = 0.0f;
        std::memcpy(&v, bytes.data() + at, 4);
        left.push_back(v);
    }
    return left;
}

// The frequency in [low, high] (step `step` Hz) where the spectrum of `x`, sampled at `rate`, is
// strongest (Goertzel's recurrence per frequency).
double strongestFrequencyOf(const std::vector<double>& x, double rate, double low, double high, double step) {
    double best = low;
    double bestPower = -1;
    for (double f = low; f <= high; f += step) {
        const double coefficient = 2 * std::cos(2 * M_PI * f / rate);
        double s1 = 0, s2 = 0;
        for (const double v : x) {
            const double s0 = v + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

// The same for the Hann-windowed signal[from, from + count) at 48 kHz.
double strongestFrequency(const std::vector<float>& signal, std::size_t from, std::size_t count, double low,
                          double high, double step) {
    std::vector<double> windowed(count);
    for (std::size_t i = 0; i < count; ++i)
        windowed[i] = (0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(count))) *
                      signal[from + i];
    return strongestFrequencyOf(windowed, 48000.0, low, high, step);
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

// SonnariusPerfHost's entry with its window on a small demo organ, recording what it plays to
// take.wav; the settings folder is the run's own.
struct DemoRun {
    fixtures::TempFolder work;
    fixtures::CurrentFolder current{work.path()};
    fixtures::ScopedEnv settings{"APPDATA", (work.path() / "settings").c_str()};
    // As the program's entry makes them: the foundation owner reports through the window's reporter.
    WindowReporter reporter;
    loading::PlayerOwners owners{&reporter};
    program::RegisterTables tables;
    program::RunState state;
    QuietPrompter prompter;
    // The window's questions and file dialogs, answered from the test's script unless the run is
    // given a prompter of its own.
    std::unique_ptr<ScriptedPrompter> scripted = std::make_unique<ScriptedPrompter>();
    ScriptedPrompter& questions = *scripted;
    WindowedPlayer window;
    std::string take = (work.path() / "take.wav").string();
    std::string summary;
    std::vector<std::string> extraArgs;  // after the run's usual ones
    platform::TerminationSignals* signals = nullptr;  // read by the window while it runs
    // Where the run's standard output goes (empty: a temporary file read into `summary`).
    std::filesystem::path summaryFile;

    explicit DemoRun(double mainSeconds, int ranks = 2, std::unique_ptr<WindowPrompter> prompter = nullptr)
        : window(tables, reporter, prompter != nullptr ? std::move(prompter) : std::move(scripted)) {
        demo::DemoOrganOptions options;
        options.noises = false;  // silence until a pipe sounds
        options.ranks = ranks;
        options.sampleRate = 48000;
        options.mainSeconds = mainSeconds;
        options.releaseSeconds = 0.05;
        sonnarius::fixtures::writeDemoOrgan(work.path() / "organ", options);
    }
    // Plays MIDI input (`mode` "play") or a benchmark file ("midionly" with midibench= in `extra`).
    int run(const std::vector<std::string>& extra = {}, const std::string& mode = "play") {
        const auto organFolder = work.path() / "organ";
        std::FILE* out = summaryFile.empty() ? std::tmpfile() : std::fopen(summaryFile.c_str(), "w+");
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
        env.signals = signals;
        std::vector<std::string> args = {
            "SonnariusPerfHost", organFolder.string(), "-1", "wasapi", "0", mode, "1", "mainstream",
            "organjson=" + (organFolder / "organ.json").string(), "logicjson=" + (organFolder / "logic.json").string(),
            "mididsp=normal", "audiodevice=null", "wasapimode=exclusive", "record=" + take};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        const int code = program::runPlayer(args, env);
        std::rewind(out);
        for (int c; (c = std::fgetc(out)) != EOF;) summary += static_cast<char>(c);
        std::fclose(out);
        return code;
    }
    std::string failure() const { return summary + (prompter.errors.empty() ? "" : prompter.errors.front()); }
    bool playing() {
        return window.frame() != nullptr && window.link().everAttached() && tables.registerCount.load() > 0 &&
               window.frame()->registerButtonCount() == tables.registerCount.load();
    }
    // The stop the first register button draws (its name is the button's).
    const organ::OrganStop& firstRegisterStop() {
        for (const auto& [id, stop] : organ::currentOrgan()->stops)
            if (stop.name == tables.names()[0]) return stop;
        return organ::currentOrgan()->stops.begin()->second;
    }
    // The place of `note` on the keyboard of `manual`.
    WindowRect keyRect(std::int32_t manual, std::int32_t note) {
        for (const KeyboardInfo& keyboard : window.frame()->layout().keyboards)
            if (keyboard.manualId == manual)
                for (const KeyShape& shape : keyboardKeys(keyboard))
                    if (shape.note == note) return shape.rect;
        return {};
    }
    // The recording so far, in bytes: it grows under a temporary name while the run plays, in real time
    // of the null device however late a loaded machine runs the output. Steps of a script wait
    // for it, not for the wall clock, so that every part of the take is as long as they ask.
    std::uintmax_t recorded() const {
        return fixtures::growingSize(take);
    }
    static constexpr std::uintmax_t kSecondBytes = 8 * 48000;  // 32-bit float stereo at 48 kHz
    // Whether the recording has grown by `seconds` past `mark` (a size recorded() gave).
    bool grown(std::uintmax_t mark, double seconds) const {
        return recorded() >= mark + static_cast<std::uintmax_t>(seconds * kSecondBytes);
    }
    // Where the recording first sounds after byte `from` (the organ has no noises), 0 while silent.
    std::uintmax_t soundAfter(std::uintmax_t from) const {
        std::ifstream in(fixtures::growingFileOf(take), std::ios::binary);
        const std::uintmax_t first = std::max<std::uintmax_t>(44, from / 4 * 4);
        in.seekg(static_cast<std::streamoff>(first));
        std::uintmax_t at = first;
        for (float sample = 0; in.read(reinterpret_cast<char*>(&sample), sizeof sample); at += sizeof sample)
            if (std::fabs(sample) > 0.01f) return at;
        return 0;
    }
    void mouse(const WindowRect& key, wxEventType type, bool down) {
        wxWindow& canvas = window.frame()->canvas();
        wxMouseEvent event(type);
        event.SetEventObject(&canvas);
        event.SetPosition(wxPoint(key.left + key.width() / 2, key.bottom - 4));
        event.m_leftDown = down;
        canvas.GetEventHandler()->ProcessEvent(event);
    }
};

// Should a step of a script never come, the window closes after five minutes (a loaded machine
// loads and plays slowly, a passing run never comes near it) and the checks after the run say which.
struct Watchdog {
    explicit Watchdog(WindowedPlayer& window) {
        timer.Bind(wxEVT_TIMER, [&window](wxTimerEvent&) {
            if (window.frame() != nullptr) window.frame()->Close(true);
        });
        timer.StartOnce(5 * 60 * 1000);
    }
    wxTimer timer;
};

TEST(PlayerWindow, AStopClickedOnAndAKeyPressedWithTheMouseSoundInTheRecording) {
    DemoRun demo(0.15);
    WindowedPlayer& window = demo.window;
    program::RegisterTables& tables = demo.tables;
    const fixtures::TempFolder& work = demo.work;
    const std::string& take = demo.take;

    // Where the take stood at the last step: the steps wait on the take's own clock, the audio the
    // engine played since, not on the wall clock, which a loaded machine outruns.
    std::uintmax_t last = 0;
    std::int32_t manual = 0;
    WindowRect key;
    std::uintmax_t keyAt = 0;
    std::uint8_t drawnByClick = 0;
    auto after = [&demo, &last](int ms) { return [&demo, &last, ms] { return demo.grown(last, ms / 1000.0); }; };
    auto mouse = [&](wxEventType type, bool down) {
        demo.mouse(key, type, down);
        last = demo.recorded();
        keyAt = demo.recorded();
    };
    Script script({
        // Every register button is there and the engine plays: click the first stop.
        {[&] { return demo.playing(); },
         [&] {
             manual = organ::currentOrgan()->stops.begin()->second.manualId;
             window.frame()->registerButton(0)->press();
             drawnByClick = tables.switchState()[0].load();
             last = demo.recorded();
         }},
        // The logic has taken the stop: press middle C of its manual with the mouse.
        {after(150),
         [&] {
             key = demo.keyRect(manual, 60);
             mouse(wxEVT_LEFT_DOWN, true);
         }},
        // Held until the recording sounds.
        {[&] { return demo.soundAfter(keyAt) != 0; },
         [&] {
             gui::testing::saveScreenshot(*window.frame(), "player-windows", "demo-organ-playing");
             mouse(wxEVT_LEFT_UP, false);
         }},
        {after(200), [&] { window.frame()->Close(true); }},
    });
    const Watchdog watchdog(window);

    const int code = demo.run();
    const std::string& summary = demo.summary;
    ASSERT_EQ(code, 0) << demo.failure();
    EXPECT_EQ(script.done(), 4u);
    EXPECT_EQ(drawnByClick, 1);
    EXPECT_GT(key.width(), 0) << "no keyboard for manual " << manual;
    EXPECT_GT(loudestSample(fixtures::readWholeFile(take)), 0.01f)
        << summary << fixtures::readWholeFile(work.path() / "SonnariusStart_v140.log");
    EXPECT_EQ(summary.find("stereo voices peak: 0\n"), std::string::npos) << summary;
    EXPECT_NE(fixtures::readWholeFile(work.path() / "SonnariusStart_v140.log").find("| main window: shown"),
              std::string::npos);
}

// A benchmark with the window: while the piece plays the status line shows its stage with the
// figures of its blocks so far, and the window's timer has written the once-per-run start-log
// lines by then. The window is closed as soon as the stage shows (the piece need not end): the
// piece is played slowly, so that however late a loaded machine shows the stage it still plays.
TEST(PlayerWindow, TheStatusLineShowsTheBenchmarkStageWhileThePiecePlays) {
    DemoRun demo(0.15);
    const auto piece = demo::demoPieceSmf();
    const auto midi = demo.work.path() / "demo.mid";
    fixtures::writeWholeFile(midi, std::string(piece.begin(), piece.end()));
    std::string seen;
    wxTimer watch;
    watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!seen.empty() || demo.window.frame() == nullptr) return;
        if (const std::string text = demo.window.frame()->statusText(); text.rfind("MESSUNG ", 0) == 0) {
            seen = text;
            demo.window.frame()->Close(true);
        }
    });
    watch.Start(20);

    // Closed long before the piece's end: the benchmark measured no whole piece, and fails.
    const int code =
        demo.run({"midibench=" + midi.string(), "midiend=100", "speed=0.01", "refstops=100"}, "midionly");
    ASSERT_EQ(code, 1) << demo.failure();
    EXPECT_EQ(seen.rfind("MESSUNG 7/7 MIDI-Stück | Render-Threads 1 | DSP Mittel ", 0), 0u) << seen;
    EXPECT_NE(seen.find("\u00a0% | Mix Mittel "), std::string::npos) << seen;
    EXPECT_NE(seen.find("% | Stimmen max "), std::string::npos) << seen;
    EXPECT_NE(seen.find("\nStereostimmen: "), std::string::npos) << seen;
    const std::string log = fixtures::readWholeFile(demo.work.path() / "SonnariusStart_v140.log");
    EXPECT_NE(log.find("| FIRST AUDIO CALLBACK entered\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("| MIDI BENCHMARK stage reached\r\n"), std::string::npos) << log;
}

// While a benchmark piece plays, the main window's keyboards show the keys it holds, read from the
// pixels the window paints: they showed only keys held on the MIDI input, none of a piece. The piece
// is played slowly, so that however late a loaded machine looks, keys are held; the window closes
// once they showed (or after minutes without, which fails). Painted into a bitmap inside the
// timer's call rather than read from the screen, which runs events while the run may end.
TEST(PlayerWindow, TheKeyboardsShowTheKeysAPiecePlays) {
    DemoRun demo(0.15);
    const auto piece = demo::demoPieceSmf();
    const auto midi = demo.work.path() / "demo.mid";
    fixtures::writeWholeFile(midi, std::string(piece.begin(), piece.end()));
    const wxColour heldWhite(123, 190, 146), heldBlack(48, 135, 87);  // kWhiteKeyHeld, kBlackKeyHeld
    bool shown = false, closed = false;
    // For a run that has gone wrong: the piece plays for hours at this speed.
    const fixtures::Deadline patience(2 * fixtures::kPatience);
    wxTimer watch;
    watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        MainFrame* frame = demo.window.frame();
        if (closed || frame == nullptr || frame->statusText().rfind("MESSUNG 7/7", 0) != 0) return;
        const wxSize size = frame->canvas().GetClientSize();
        wxBitmap bitmap(size.GetWidth(), size.GetHeight(), 24);
        {
            wxMemoryDC dc(bitmap);
            frame->paintCanvas(dc);
        }
        const wxImage image = bitmap.ConvertToImage();
        for (const KeyboardInfo& keyboard : frame->layout().keyboards)
            for (int y = keyboard.rect.top; y < keyboard.rect.bottom && y < size.GetHeight() && !shown; ++y)
                for (int x = keyboard.rect.left; x < keyboard.rect.right && x < size.GetWidth() && !shown; ++x) {
                    const wxColour at(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
                    shown = at == heldWhite || at == heldBlack;
                }
        // Once asked to close, the window is no longer looked at: it goes while the run ends.
        if (shown || patience.passed()) {
            closed = true;
            frame->Close(true);
        }
    });
    watch.Start(20);
    // Closed long before the piece's end: the benchmark measured no whole piece, and fails.
    const int code =
        demo.run({"midibench=" + midi.string(), "midiend=100", "speed=0.01", "refstops=100"}, "midionly");
    ASSERT_EQ(code, 1) << demo.failure();
    EXPECT_TRUE(shown) << "no keyboard showed a held key while the piece played";
}

// The RMS of signal[from, from + count).
double rms(const std::vector<float>& signal, std::size_t from, std::size_t count) {
    double sum = 0;
    for (std::size_t i = from; i < from + count; ++i) sum += static_cast<double>(signal[i]) * signal[i];
    return std::sqrt(sum / static_cast<double>(count));
}

// Choosing temperaments in the tuning window while a pipe is held retunes it by the temperament's
// cents for its pitch class: D sharp is 20 cents higher in quarter-comma meantone than in equal
// temperament, and 35 cents in an own temperament defined and saved in the window. Then a drag on
// the pipe's level in the voicing window makes it as much softer as the grid shows when it is
// played again.
TEST(PlayerWindow, TemperamentsRetuneAHeldPipeAndAVoicingDragSoftensItsNextNote) {
    DemoRun demo(0.3);
    WindowedPlayer& window = demo.window;
    // Where the take stood at the last step: the steps wait on the take's own clock, the audio the
    // engine played since, not on the wall clock, which a loaded machine outruns.
    std::uintmax_t last = 0;
    WindowRect key;
    std::string ownId;
    double levelDb = 0;
    // Each part of the take lasts as long as a step asks in the recording, past `mark`.
    std::uintmax_t mark = 0;
    auto after = [&demo, &last](int ms) { return [&demo, &last, ms] { return demo.grown(last, ms / 1000.0); }; };
    auto recordedFor = [&](double seconds) { return [&demo, &mark, seconds] { return demo.grown(mark, seconds); }; };
    auto soundingFor = [&](double seconds) {
        return [&demo, &mark, seconds] {
            const std::uintmax_t sound = demo.soundAfter(mark);
            return sound != 0 && demo.grown(sound, seconds);
        };
    };
    auto choose = [&](int entry) {
        wxChoice& choice = *window.frame()->tuningWindow()->temperamentChoice();
        choice.SetSelection(entry);
        wxCommandEvent event(wxEVT_CHOICE, choice.GetId());
        event.SetEventObject(&choice);
        event.SetInt(entry);
        choice.GetEventHandler()->ProcessEvent(event);
        last = demo.recorded();
    };
    auto press = [](wxWindow& parent, int id) {
        wxCommandEvent event(wxEVT_BUTTON, id);
        wxWindow* button = parent.FindWindow(id);
        event.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(event);
    };
    Script script({
        {[&] { return demo.playing(); },
         [&] {
             window.frame()->registerButton(0)->press();
             press(window.frame()->canvas(), kTuningButtonId);
             choose(1);  // equal temperament
         }},
        {after(150),
         [&] {
             key = demo.keyRect(demo.firstRegisterStop().manualId, 63);
             demo.mouse(key, wxEVT_LEFT_DOWN, true);
             mark = demo.recorded();
         }},
        {soundingFor(0.5),
         [&] {
             choose(3);  // quarter-comma meantone
             mark = demo.recorded();
         }},
        {recordedFor(0.5),
         [&] {
             TuningWindow& tuning = *window.frame()->tuningWindow();
             tuning.openCustomTemperamentWindow();
             CustomTemperamentWindow& form = *tuning.customWindow();
             form.nameField()->SetValue("Probe");
             form.centsField(3)->SetValue("35,0");
             form.save();
             ownId = tuning.settings().tuning.currentTuning.temperament;
             mark = demo.recorded();
         }},
        // Drag the held pipe's first level down to about -12 dB (the levels are coupled).
        {recordedFor(0.5),
         [&] {
             gui::testing::saveScreenshot(*window.frame()->tuningWindow(), "player-windows", "tuning-own-temperament");
             press(window.frame()->canvas(), kVoicingButtonId);
             VoicingWindow& voicing = *window.frame()->voicingWindow();
             const organ::OrganStop& stop = demo.firstRegisterStop();
             voicing.selectRankById(stop.mappings.front().rankId);
             VoicingGrid& grid = voicing.grid();
             const auto row = std::find(grid.notes().begin(), grid.notes().end(), 63) - grid.notes().begin();
             grid.setScroll(static_cast<int>(row));
             const VoicingGridGeometry& g = grid.geometry();
             const int y = g.headerHeight + g.rowHeight * (static_cast<int>(row) - grid.scroll()) + 10;
             settings::OrganSettings& s = window.frame()->tuningWindow()->settings();
             const int w = gridColumnWidth(grid.GetClientSize().GetWidth(), s.voicing.perspectiveCount, g);
             const int x = w + g.labelWidth + g.trackLeft +
                           static_cast<int>((48.0 - 12.0) / 66.0 * (w - g.besideTrack()));
             grid.leftDown(x + 2, y, false);
             grid.motion(x + 1, false);
             grid.motion(x, false);
             grid.leftUp();
             levelDb = columnValue(s.voicing, stop.mappings.front().rankId, 63, 1);
             gui::testing::saveScreenshot(voicing, "player-windows", "voicing-window");
             mark = demo.recorded();
         }},
        {recordedFor(0.3),
         [&] {
             demo.mouse(key, wxEVT_LEFT_UP, false);
             mark = demo.recorded();
         }},
        {recordedFor(0.3),
         [&] {
             demo.mouse(key, wxEVT_LEFT_DOWN, true);
             mark = demo.recorded();
         }},
        {soundingFor(0.5),
         [&] {
             demo.mouse(key, wxEVT_LEFT_UP, false);
             mark = demo.recorded();
         }},
        {recordedFor(0.15), [&] { window.frame()->Close(true); }},
    });
    const Watchdog watchdog(window);
    // The wind off: a held pipe's wind sags the longer it sounds, and the steps wait for the
    // recording, so how long the first note is held in the player's time (and how far its level
    // has sunk by its end) follows the machine's load. Only the voicing then sets the two levels.
    ASSERT_EQ(demo.run({"windpercent=0"}), 0) << demo.failure();
    ASSERT_EQ(script.done(), 9u);
    EXPECT_NEAR(levelDb, -12.0, 1.0);
    EXPECT_EQ(ownId, settings::customTemperamentId("Probe"));
    // Saved as a document of its own and named by the stored tuning.
    const auto folder = demo.work.path() / "settings" / "Sonnarius";
    EXPECT_TRUE(std::filesystem::exists(folder / "temperaments" / (ownId + ".json")));
    bool named = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        named = named || (entry.path().filename().string().starts_with("organ-preferences-") &&
                          fixtures::readWholeFile(entry.path()).find(ownId) != std::string::npos);
    EXPECT_TRUE(named);

    // The held note, window by window (8192 frames, hop 4096) between its onset and its release.
    const std::vector<float> left = leftChannel(fixtures::readWholeFile(demo.take));
    std::size_t onset = 0;
    while (onset < left.size() && std::fabs(left[onset]) < 0.01f) ++onset;
    // The first note ends where 4096 frames in a row are silent; the second starts after that.
    std::size_t end = onset;
    for (std::size_t quiet = 0; end < left.size() && quiet < 4096; ++end) quiet = std::fabs(left[end]) < 1e-4f ? quiet + 1 : 0;
    end -= 4096;
    std::size_t again = end + 4096;
    while (again < left.size() && std::fabs(left[again]) < 0.01f) ++again;
    const std::size_t window8k = 8192, hop = 4096;
    ASSERT_GT(end, onset + 12 * hop) << "the note is too short in the recording";
    const std::size_t first = onset + 2 * hop;  // past the attack
    const double coarse = strongestFrequency(left, first, window8k, 100, 1500, 1.0);
    const double base = strongestFrequency(left, first, window8k, coarse - 2, coarse + 2, 0.02);
    std::vector<double> cents;
    for (std::size_t at = first; at + window8k + 2 * hop <= end; at += hop) {
        const double f = strongestFrequency(left, at, window8k, base * 0.99, base * 1.035, 0.05);
        cents.push_back(1200.0 * std::log2(f / base));
    }
    auto heard = [&cents](double target) {
        return std::any_of(cents.begin(), cents.end(), [target](double c) { return std::fabs(c - target) < 3.0; });
    };
    std::string shown;
    for (const double c : cents) shown += std::to_string(c) + " ";
    EXPECT_TRUE(heard(20.0)) << shown;
    EXPECT_NEAR(cents.back(), 35.0, 3.0) << shown;
    EXPECT_NEAR(cents.front(), 0.0, 1.0) << shown;

    // The second note against the first past its attack, before any change of level: whether the
    // drag reaches the held pipe before its release as well follows when the drag's update meets
    // the note (and the window manager's share in that), its next note is softer either way.
    ASSERT_LT(again + 2 * hop + window8k, left.size()) << "no second note";
    const double secondDb = 20 * std::log10(rms(left, again + 2 * hop, window8k) / rms(left, first, window8k));
    EXPECT_NEAR(secondDb, levelDb, 2.0);
}


// The switch bytes the running engine's logic follows (all false without an engine).
bool stopsDrawn(WindowedPlayer& window, std::initializer_list<std::size_t> indices, bool drawn) {
    bool all = true;
    const bool playing = window.link().with([&](program::PlayerEngine& e, const program::LinkedRunFigures&) {
        for (const std::size_t i : indices)
            all = all && i < e.wiring().switchStates.size() &&
                  (e.wiring().switchStates[i].load(std::memory_order_relaxed) != 0) == drawn;
    });
    return playing && all;
}

TEST(PlayerWindow, TheSetterStoresAndRecallsAGeneralAndItsProfileSurvivesASaveAndLoad) {
    DemoRun demo(0.15);
    WindowedPlayer& window = demo.window;
    ScriptedPrompter& questions = demo.questions;
    const auto settingsFolder = demo.work.path() / "settings" / "Sonnarius";
    const auto saved = demo.work.path() / "profiles" / "two-stops.json";
    const auto atClose = demo.work.path() / "profiles" / "at-close.json";
    auto setter = [&]() -> SetterFrame& { return *window.frame()->setterFrame(); };
    bool recalled = false, sameAfterLoad = false, keptOpen = false;
    std::string savedText;
    Script script({
        // The engine plays and every register button is there: draw the first two stops.
        {[&] { return demo.playing() && demo.tables.registerCount.load() >= 2; },
         [&] {
             window.frame()->registerButton(0)->press();
             window.frame()->registerButton(1)->press();
         }},
        // Both drawn: open the setter from the main window, SET, general 3.
        {[&] { return stopsDrawn(window, {0, 1}, true); },
         [&] {
             wxCommandEvent click(wxEVT_BUTTON, kSetterButtonId);
             window.frame()->GetEventHandler()->ProcessEvent(click);
             setter().press(kSetterSetId);
             setter().press(kSetterGeneralBaseId + 3);
         }},
        // Stored and lit: push both stops off by hand, which unlights the piston.
        {[&] { return setter().lit(kSetterGeneralBaseId + 3); },
         [&] {
             window.frame()->registerButton(0)->press();
             window.frame()->registerButton(1)->press();
         }},
        {[&] { return stopsDrawn(window, {0, 1}, false) && !setter().lit(kSetterGeneralBaseId + 3); },
         [&] { setter().press(kSetterGeneralBaseId + 3); }},
        // The piston drew them again: save the profile, then load the file back.
        {[&] { return stopsDrawn(window, {0, 1}, true) && setter().lit(kSetterGeneralBaseId + 3); },
         [&] {
             recalled = true;
             questions.files = {saved.string()};
             setter().press(kSetterSaveId);
             savedText = fixtures::readWholeFile(saved);
             questions.files = {saved.string()};
             setter().press(kSetterLoadId);
         }},
        {[&] { return !window.setterSession()->loadPending(); },
         [&] {
             sameAfterLoad = *window.setterSession()->setter().profileJson() == savedText;
             // A store not saved: closing asks, Cancel keeps the window, Yes saves and closes.
             setter().press(kSetterSetId);
             setter().press(kSetterGeneralBaseId + 4);
         }},
        {[&] { return window.setterSession()->setter().pendingCommands() == 0; },
         [&] {
             questions.answers = {Answer::Cancel};
             keptOpen = !window.frame()->Close(false);
             questions.answers = {Answer::Yes};
             questions.files = {atClose.string()};
             window.frame()->Close(false);
         }},
    });
    const Watchdog watchdog(window);

    ASSERT_EQ(demo.run(), 0) << demo.failure();
    EXPECT_EQ(script.done(), 7u);
    EXPECT_TRUE(recalled);
    EXPECT_NE(savedText.find("\"generals\":[{\"piston\":3,"), std::string::npos) << savedText;
    EXPECT_TRUE(sameAfterLoad);
    EXPECT_TRUE(keptOpen);
    ASSERT_EQ(questions.asked.size(), 2u);
    EXPECT_EQ(questions.asked[0],
              "Sonnarius Kombinationen: Setzerbelegungen wurden geändert. Soll das Setzerprofil gespeichert werden?");
    const std::string closing = fixtures::readWholeFile(atClose);
    EXPECT_NE(closing.find("{\"piston\":4,"), std::string::npos) << closing;
    // The dialogs open in the settings folder, where the pointer file names the profile saved last.
    ASSERT_FALSE(questions.choices.empty());
    EXPECT_EQ(questions.choices[0].folder, settingsFolder.string());
    std::string pointer;
    for (const auto& entry : std::filesystem::directory_iterator(settingsFolder))
        if (entry.path().filename().string().starts_with("setter-last-")) pointer = fixtures::readWholeFile(entry.path());
    EXPECT_EQ(pointer, atClose.string());
    EXPECT_NE(fixtures::readWholeFile(demo.work.path() / "SonnariusStart_v140.log").find("Setter loaded: "),
              std::string::npos);
}

// The stop an aid's switch key ("stop:<id>") names, and the manual it plays on.
std::int32_t manualOfStop(const std::string& key) {
    const auto& stops = organ::currentOrgan()->stops;
    const auto it = stops.find(key.substr(key.find(':') + 1));
    return it != stops.end() ? it->second.manualId : stops.begin()->second.manualId;
}

// The slider's value that holds the crescendo at `stage` of `steps` (halfway into the stage, so
// that the hysteresis neither holds the stage below nor reaches the next).
int sliderValueForStage(std::int32_t stage, std::int32_t steps) {
    if (stage <= 0) return 0;
    if (stage >= steps) return 1000;
    return static_cast<int>(std::lround(1000.0 * (stage + 0.5) / steps));
}

TEST(PlayerWindow, TheCrescendoDrawsItsStagesInOrderAndBackAndItsProfileSurvivesASaveAndLoad) {
    DemoRun demo(0.15);
    WindowedPlayer& window = demo.window;
    ScriptedPrompter& questions = demo.questions;
    const std::int32_t steps =
        registration::readCrescendoDefinition(fixtures::readWholeFile(demo.work.path() / "organ" / "organ.json")).steps;
    ASSERT_GE(steps, 2);
    const auto saved = demo.work.path() / "profiles" / "crescendo.json";
    std::filesystem::create_directories(saved.parent_path());  // the save dialog offers existing folders only
    auto stages = [&]() -> CrescendoWindow& { return *window.frame()->crescendoWindow(); };
    auto view = [&] { return window.crescendoSession()->view(); };
    auto moveSlider = [&](std::int32_t stage) {
        wxSlider* slider = stages().slider();
        slider->SetValue(sliderValueForStage(stage, steps));
        wxCommandEvent moved(wxEVT_SLIDER, kCrescendoSliderId);
        moved.SetEventObject(slider);
        slider->GetEventHandler()->ProcessEvent(moved);
    };
    // Up one stage at a time to the top, then down to 0; each move once the last one is shown.
    std::vector<std::int32_t> wanted;
    for (std::int32_t k = 1; k <= steps; ++k) wanted.push_back(k);
    for (std::int32_t k = steps - 1; k >= 0; --k) wanted.push_back(k);
    std::vector<std::int32_t> seen;
    std::vector<Script::Step> plan;
    std::string statusAtTop;
    bool buttonShown = false;
    WindowRect key;
    std::uintmax_t keyAt = 0;
    plan.push_back({[&] { return demo.playing() && window.crescendoSession() != nullptr && window.crescendoSession()->active(); },
                    [&] {
                        buttonShown = window.frame()->commandButton(1)->IsShown();
                        wxCommandEvent click(wxEVT_BUTTON, kCrescendoButtonId);
                        window.frame()->GetEventHandler()->ProcessEvent(click);
                        moveSlider(wanted[0]);
                    }});
    for (std::size_t i = 1; i < wanted.size(); ++i) {
        plan.push_back({[&, i] { return view()->stage == wanted[i - 1]; },
                        [&, i] {
                            seen.push_back(view()->stage);
                            if (wanted[i - 1] == steps) {
                                // At the top every stop sounds though none is drawn by hand: a key.
                                stages().refresh();
                                statusAtTop = stages().statusText();
                                key = demo.keyRect(manualOfStop("stop:" + organ::currentOrgan()->stops.begin()->first), 60);
                                demo.mouse(key, wxEVT_LEFT_DOWN, true);
                                keyAt = demo.recorded();
                                return;
                            }
                            moveSlider(wanted[i]);
                        }});
        if (wanted[i - 1] == steps) {
            // Held until the recording sounds.
            plan.push_back({[&] { return demo.soundAfter(keyAt) != 0; },
                            [&, i] {
                                demo.mouse(key, wxEVT_LEFT_UP, false);
                                moveSlider(wanted[i]);
                            }});
        }
    }
    bool sameAfterLoad = false, loadedAsSaved = false;
    std::string savedText;
    plan.push_back({[&] { return view()->stage == 0; },
                    [&] {
                        seen.push_back(view()->stage);
                        // A changed stage saved to a file, changed again, and the file loaded back.
                        stages().clickAt(kCrescendoGridLeft + kCrescendoCell * (steps - 1), stages().layout().gridTop);
                    }});
    plan.push_back({[&] { return window.crescendoSession()->aid().pendingCommands() == 0; },
                    [&] {
                        questions.files = {saved.string()};
                        stages().press(kCrescendoSaveId);
                        savedText = fixtures::readWholeFile(saved);
                        stages().clickAt(kCrescendoGridLeft, stages().layout().gridTop + kCrescendoCell);
                    }});
    plan.push_back({[&] { return window.crescendoSession()->aid().pendingCommands() == 0; },
                    [&] {
                        questions.answers = {Answer::No};
                        questions.files = {saved.string()};
                        stages().press(kCrescendoLoadId);
                    }});
    plan.push_back({[&] {
                        stages().refresh();
                        return !window.crescendoSession()->loadPending();
                    },
                    [&] {
                        sameAfterLoad = view()->profileText == savedText;
                        loadedAsSaved = !window.crescendoSession()->unsaved();
                        // Nothing unsaved: the close asks nothing.
                        window.frame()->Close(false);
                    }});
    const std::size_t planned = plan.size();
    Script script(std::move(plan));
    const Watchdog watchdog(window);

    ASSERT_EQ(demo.run(), 0) << demo.failure();
    EXPECT_EQ(script.done(), planned);
    EXPECT_TRUE(buttonShown);
    // Every stage on the way up and down, in order.
    EXPECT_EQ(seen, wanted);
    EXPECT_EQ(statusAtTop, "Blind – Stufe " + std::to_string(steps) + " / " + std::to_string(steps));
    EXPECT_GT(loudestSample(fixtures::readWholeFile(demo.take)), 0.01f) << demo.summary;
    EXPECT_NE(savedText.find("\"format\":\"sonnarius-crescendo-profile\""), std::string::npos) << savedText;
    EXPECT_TRUE(sameAfterLoad);
    EXPECT_TRUE(loadedAsSaved);
    ASSERT_EQ(questions.asked.size(), 1u);
    EXPECT_EQ(questions.asked[0], "Crescendobelegung: Crescendobelegung wurde geändert. Speichern?");
    EXPECT_NE(fixtures::readWholeFile(demo.work.path() / "SonnariusStart_v140.log").find("Crescendo loaded: "),
              std::string::npos);
}

TEST(PlayerWindow, AFreeCombinationSetAndTriggeredDrawsItsStopAndItsProgramsSurviveASaveAndLoad) {
    DemoRun demo(0.15);
    WindowedPlayer& window = demo.window;
    ScriptedPrompter& questions = demo.questions;
    const auto saved = demo.work.path() / "profiles" / "combinations.json";
    std::filesystem::create_directories(saved.parent_path());  // the save dialog offers existing folders only
    auto programs = [&]() -> CombinationsWindow& { return *window.frame()->combinationsWindow(); };
    auto view = [&] { return window.combinationsSession()->view(); };
    auto pending = [&] { return window.combinationsSession()->aid().pendingCommands(); };
    // The free combination's cell of the first switch (a stop).
    auto firstCell = [&] { programs().clickAt(kCombinationsGridLeft + 3, programs().gridTop() + 3); };
    WindowRect key;
    std::uintmax_t keyAt = 0;
    std::string savedText, firstSwitch;
    bool handDrawnNone = false, sameAfterLoad = false, markedSelected = false, buttonShown = false;
    bool triggerHoldsCaption = false;
    Script script({
        {[&] { return demo.playing() && window.combinationsSession() != nullptr && window.combinationsSession()->active(); },
         [&] {
             window.frame()->tick();  // shows the combinations button
             wxButton* button = window.frame()->commandButton(2);
             wxCommandEvent click(wxEVT_BUTTON, kCombinationsButtonId);
             click.SetEventObject(button);
             buttonShown = button->IsShown() && button->IsEnabled();
             if (buttonShown) window.frame()->GetEventHandler()->ProcessEvent(click);
             firstSwitch = view()->switches.at(0).key;
             firstCell();
         }},
        // Set: trigger the free combination.
        {[&] { return view()->programs.at(0) != 0; },
         [&] {
             wxCommandEvent press(wxEVT_BUTTON, kCombinationsFirstTriggerId);
             programs().panel().GetEventHandler()->ProcessEvent(press);
         }},
        // Selected: the stop sounds though nobody drew it.
        {[&] { return view()->selected.at(0) != 0; },
         [&] {
             programs().refresh();
             markedSelected = programs().trigger(0)->GetLabel().utf8_string().starts_with("● ");
             // The mark and the name both show at the default font.
             triggerHoldsCaption = programs().trigger(0)->GetSize().GetWidth() >= programs().trigger(0)->GetBestSize().GetWidth();
             gui::testing::saveScreenshot(programs(), "player-windows", "combinations-selected");
             handDrawnNone = stopsDrawn(window, {0}, false);
             key = demo.keyRect(manualOfStop(firstSwitch), 60);
             demo.mouse(key, wxEVT_LEFT_DOWN, true);
             keyAt = demo.recorded();
         }},
        // Held until the recording sounds.
        {[&] { return demo.soundAfter(keyAt) != 0; },
         [&] {
             demo.mouse(key, wxEVT_LEFT_UP, false);
             questions.files = {saved.string()};
             programs().press(kCombinationsSaveId);
             savedText = fixtures::readWholeFile(saved);
             programs().press(kCombinationsReleaseId);
             // The program changed again: the second switch too.
             programs().clickAt(kCombinationsGridLeft + 3, programs().gridTop() + kCombinationsRowHeight + 3);
         }},
        {[&] { return pending() == 0 && view()->programs.at(1) != 0; },
         [&] {
             questions.answers = {Answer::No};
             questions.files = {saved.string()};
             programs().press(kCombinationsLoadId);
         }},
        {[&] {
             programs().refresh();
             return !window.combinationsSession()->loadPending();
         },
         [&] {
             sameAfterLoad = view()->profileText == savedText && view()->programs.at(0) != 0 && view()->programs.at(1) == 0;
             window.frame()->Close(false);
         }},
    });
    const Watchdog watchdog(window);

    ASSERT_EQ(demo.run(), 0) << demo.failure();
    EXPECT_TRUE(buttonShown);
    EXPECT_EQ(script.done(), 6u);
    EXPECT_EQ(firstSwitch.rfind("stop:", 0), 0u) << firstSwitch;
    EXPECT_TRUE(markedSelected);
    EXPECT_TRUE(triggerHoldsCaption);
    EXPECT_TRUE(handDrawnNone);
    EXPECT_GT(loudestSample(fixtures::readWholeFile(demo.take)), 0.01f) << demo.summary;
    EXPECT_NE(savedText.find("\"romantic_program_free1_stop_"), std::string::npos) << savedText;
    EXPECT_TRUE(sameAfterLoad);
    ASSERT_EQ(questions.asked.size(), 1u);
    EXPECT_EQ(questions.asked[0], "Kombinationen: Kombinationsbelegung wurde geändert. Speichern?");
    EXPECT_NE(fixtures::readWholeFile(demo.work.path() / "SonnariusStart_v140.log").find("Historical combinations loaded: "),
              std::string::npos);
}

// The register index of the stop with this name (the index of its button).
std::size_t registerNamed(program::RegisterTables& tables, const std::string& name) {
    for (std::size_t i = 0; i < tables.registerCount.load(); ++i)
        if (tables.names()[i] == name) return i;
    return tables.capacity();
}

// The level of a signal in windows of `frames`, from `from` to `to`.
std::vector<double> envelope(const std::vector<float>& signal, std::size_t from, std::size_t to, std::size_t frames) {
    std::vector<double> out;
    for (std::size_t at = from; at + frames <= to; at += frames) out.push_back(rms(signal, at, frames));
    return out;
}

// How far a level swings about its mean: (largest - smallest) / mean.
double swing(const std::vector<double>& levels) {
    const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
    double mean = 0;
    for (const double l : levels) mean += l / static_cast<double>(levels.size());
    return mean > 0 ? (*high - *low) / mean : 0.0;
}

// The demo organ's tremulant: its button, pressed while a key of the Swell's Gedackt is held,
// switches the sounding pipe to its tremulant recording, and the level in the recording beats at
// the tremulant's rate from then on.
TEST(PlayerWindow, TheTremulantButtonSwitchesAHeldPipeToItsTremulantRecording) {
    DemoRun demo(0.3, 4);  // the fourth rank is the Swell's Gedackt 8', the tremulant's rank
    WindowedPlayer& window = demo.window;
    // Where the take stood at the last step: the steps wait on the take's own clock, the audio the
    // engine played since, not on the wall clock, which a loaded machine outruns.
    std::uintmax_t last = 0;
    WindowRect key;
    std::string caption;
    std::uintmax_t mark = 0;  // each part of the take lasts as long as a step asks in the recording
    auto after = [&demo, &last](int ms) { return [&demo, &last, ms] { return demo.grown(last, ms / 1000.0); }; };
    auto mask = [&] {
        std::uint64_t bits = 0;
        window.link().with([&](program::PlayerEngine& e, const program::LinkedRunFigures&) {
            bits = e.assembly().activeTremulantMask();
        });
        return bits;
    };
    Script script({
        {[&] { return demo.playing(); },
         [&] {
             const std::size_t gedackt = registerNamed(demo.tables, "Gedackt 8'");
             ASSERT_LT(gedackt, demo.tables.capacity());
             window.frame()->registerButton(gedackt)->press();
             last = demo.recorded();
         }},
        {after(200),
         [&] {
             key = demo.keyRect(3, 60);  // the Swell
             demo.mouse(key, wxEVT_LEFT_DOWN, true);
             mark = demo.recorded();
         }},
        // 1.5 s of the steady note, then the tremulant.
        {[&] {
             const std::uintmax_t sound = demo.soundAfter(mark);
             return sound != 0 && demo.grown(sound, 1.5);
         },
         [&] {
             ToggleButton* button = window.frame()->tremulantButton(0);
             caption = button->IsShown() ? button->GetLabel().utf8_string() : std::string();
             button->press();
             mark = demo.recorded();
         }},
        // 1.8 s of the beating note once the engine switched.
        {[&] {
             if (mask() != 1) {
                 mark = demo.recorded();
                 return false;
             }
             return demo.grown(mark, 1.8);
         },
         [&] {
             gui::testing::saveScreenshot(*window.frame(), "player-windows", "tremulant-on");
             demo.mouse(key, wxEVT_LEFT_UP, false);
             mark = demo.recorded();
         }},
        {[&] { return demo.grown(mark, 0.3); }, [&] { window.frame()->Close(true); }},
    });
    const Watchdog watchdog(window);
    ASSERT_EQ(demo.run(), 0) << demo.failure();
    ASSERT_EQ(script.done(), 5u);
    EXPECT_EQ(caption, "Tremulant");

    // The held note: steady before the press, beating at 5.5 Hz after it.
    const std::vector<float> left = leftChannel(fixtures::readWholeFile(demo.take));
    std::size_t onset = 0;
    while (onset < left.size() && std::fabs(left[onset]) < 0.01f) ++onset;
    std::size_t end = onset;
    for (std::size_t quiet = 0; end < left.size() && quiet < 4096; ++end) quiet = std::fabs(left[end]) < 1e-4f ? quiet + 1 : 0;
    end -= 4096;
    ASSERT_GT(end, onset + 3 * 48000) << "the note is too short in the recording";
    const std::size_t window10ms = 480;
    const std::vector<double> before = envelope(left, onset + 24000, onset + 60000, window10ms);
    const std::vector<double> beating = envelope(left, end - 72000, end - 12000, window10ms);
    EXPECT_LT(swing(before), 0.1);
    EXPECT_GT(swing(beating), 0.3);
    // The beat's rate: the strongest frequency of the level between 2 and 12 Hz.
    std::vector<double> levels = beating;
    double mean = 0;
    for (const double l : levels) mean += l / static_cast<double>(levels.size());
    for (double& l : levels) l -= mean;
    EXPECT_NEAR(strongestFrequencyOf(levels, 100.0, 2, 12, 0.1), 5.5, 0.6);  // 100 levels a second
}

// Changes of a run that the person chose to discard at the close ("No" to each question) are not
// stored: the next start finds the preferences as they were.
TEST(PlayerWindow, AnsweringNoAtTheCloseLeavesTheStoredProfilesAsTheyWere) {
    DemoRun demo(0.05);
    WindowedPlayer& window = demo.window;
    ScriptedPrompter& questions = demo.questions;
    auto ready = [&] {
        return demo.playing() && window.crescendoSession() != nullptr && window.crescendoSession()->active() &&
               window.combinationsSession() != nullptr && window.combinationsSession()->active() &&
               window.setterSession() != nullptr && window.setterSession()->setter().loaded();
    };
    auto open = [&](int id) {
        wxCommandEvent click(wxEVT_BUTTON, id);
        window.frame()->GetEventHandler()->ProcessEvent(click);
    };
    Script script({
        {ready,
         [&] {
             window.frame()->tick();  // shows the combinations button
             open(kCrescendoButtonId);
             window.frame()->crescendoWindow()->clickAt(kCrescendoGridLeft, window.frame()->crescendoWindow()->layout().gridTop);
             open(kCombinationsButtonId);
             CombinationsWindow& programs = *window.frame()->combinationsWindow();
             programs.clickAt(kCombinationsGridLeft + 3, programs.gridTop() + 3);
             window.frame()->registerButton(0)->press();
             open(kSetterButtonId);
             window.frame()->setterFrame()->press(kSetterSetId);
             window.frame()->setterFrame()->press(kSetterGeneralBaseId + 3);
         }},
        {[&] {
             return window.crescendoSession()->unsaved() && window.combinationsSession()->unsaved() &&
                    window.setterSession()->unsaved();
         },
         [&] {
             questions.answers = {Answer::No, Answer::No, Answer::No};
             window.frame()->Close(false);
         }},
    });
    const Watchdog watchdog(window);
    ASSERT_EQ(demo.run(), 0) << demo.failure();
    ASSERT_EQ(script.done(), 2u);
    EXPECT_EQ(questions.asked,
              (std::vector<std::string>{"Kombinationen: Kombinationsbelegung wurde geändert. Speichern?",
                                        "Crescendobelegung: Crescendobelegung wurde geändert. Speichern?",
                                        "Sonnarius Kombinationen: Setzerbelegungen wurden geändert. Soll das "
                                        "Setzerprofil gespeichert werden?"}));
    settings::PreferenceStore preferences;
    preferences.setOrgan(demo.work.path() / "settings" / "Sonnarius",
                         program::organIdOf(fixtures::readWholeFile(demo.work.path() / "organ" / "organ.json")));
    for (const char* key : {"crescendo", "combinations", "setter"}) EXPECT_EQ(preferences.get(key), "") << key;
}

TEST(PlayerWindow, TheDesignToolsLiveVoicingIsCountedInTheVoicingWindow) {
    DemoRun demo(0.05);
    const std::uint16_t port = fixtures::freeLoopbackPort();
    demo.extraArgs = {"liveport=" + std::to_string(port)};
    WindowedPlayer& window = demo.window;
    std::string before, after, greeting;
    std::vector<std::string> replies;
    fixtures::LineClient tool;
    Script script({
        {[&] { return demo.playing(); },
         [&] {
             wxCommandEvent event(wxEVT_BUTTON, kVoicingButtonId);
             wxWindow* button = window.frame()->canvas().FindWindow(kVoicingButtonId);
             event.SetEventObject(button);
             button->GetEventHandler()->ProcessEvent(event);
             before = window.frame()->voicingWindow()->liveStatusLabel()->GetLabel().utf8_string();
             // The design tool: a reset, a value for a pipe of the organ and one for a rank it lacks.
             const std::string rank = std::to_string(demo.firstRegisterStop().mappings.front().rankId);
             std::string line;
             if (!tool.connect(port) || !tool.send("VHELLO\n") || !tool.readLine(greeting)) return;
             const std::string identity = greeting.substr(greeting.find(' ') + 1);
             const std::string values = " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
             for (const std::string& command :
                  {"VRESET " + identity + "\n", "VOICE " + identity + " " + rank + " 60 7" + values,
                   "VOICE " + identity + " 987654 60 7" + values})
                 if (tool.send(command) && tool.readLine(line)) replies.push_back(line);
         }},
        // The window's timer (60 ms) takes them: the label counts them once it has.
        {[&] {
             const std::string label = window.frame()->voicingWindow()->liveStatusLabel()->GetLabel().utf8_string();
             return label.find("Unbekannte Pfeifen: 1") != std::string::npos &&
                    label.find("Zurückgesetzt: 1") != std::string::npos;
         },
         [&] {
             after = window.frame()->voicingWindow()->liveStatusLabel()->GetLabel().utf8_string();
             gui::testing::saveScreenshot(*window.frame()->voicingWindow(), "player-windows", "voicing-live-player");
             window.frame()->Close(true);
         }},
    });
    const Watchdog watchdog(window);
    ASSERT_EQ(demo.run(), 0) << demo.failure();
    ASSERT_EQ(script.done(), 2u);
    EXPECT_TRUE(greeting.starts_with("VOICE1 ")) << greeting;
    EXPECT_EQ(replies, (std::vector<std::string>{"OK", "OK", "OK"}));
    EXPECT_EQ(before, "Designer-Live: 0 Pfeifenwerte empfangen");
    EXPECT_EQ(after, "Designer-Live: 1 Pfeifenwerte empfangen | Unbekannte Pfeifen: 1 | Zurückgesetzt: 1");
}

// The toolkit's own boxes and file dialogs, which the program's end must end; a file dialog is
// answered with `file` while it is set.
class ToolkitBoxes final : public WindowPrompter {
public:
    DialogPrompter boxes;
    std::string file;

    void inform(const std::string& caption, const std::string& text) override { boxes.inform(caption, text); }
    Answer askYesNoCancel(const std::string& caption, const std::string& text) override {
        return boxes.askYesNoCancel(caption, text);
    }
    void warn(const std::string& caption, const std::string& text, bool failure) override {
        boxes.warn(caption, text, failure);
    }
    // The toolkit lists no file dialog among its windows: it is known open from here.
    std::string chooseFile(const FileChoice& choice) override {
        if (!file.empty()) return file;
        fileDialogOpen = true;
        std::string chosen = boxes.chooseFile(choice);
        fileDialogOpen = false;
        return chosen;
    }
    bool dismissOpen() override { return boxes.dismissOpen(); }
    bool fileDialogOpen = false;
};

// The modal box shown now (null: none).
wxDialog* openBox() {
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog != nullptr && dialog->IsModal()) return dialog;
    return nullptr;
}

// SIGTERM while a box is open: an information box, a refusal, the close's question or the file
// dialog. The box is ended, then the window closes as its close button does without asking: the
// run ends with its summary and the general stored before the signal is kept in the preferences.
// It used to leave the box open (a second signal did nothing) and, once the box was dismissed,
// return into a window already destroyed.
TEST(PlayerWindow, ASignalWithABoxOpenEndsTheBoxThenTheRunStoringItsRegistrations) {
    enum class Box { Information, Refusal, CloseQuestion, FileDialog, ReportedError };
    const struct {
        const char* name;
        Box box;
    } cases[] = {{"the voicing window's Filterdetails without a pipe", Box::Information},
                 {"the crescendo's Laden on a FIFO", Box::Refusal},
                 {"the save question at the close", Box::CloseQuestion},
                 {"the setter's Profil laden", Box::FileDialog},
                 {"the failed voicing save's error box", Box::ReportedError}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto owned = std::make_unique<ToolkitBoxes>();
        ToolkitBoxes& boxes = *owned;
        DemoRun demo(0.05, 2, std::move(owned));
        platform::TerminationSignals signals;
        demo.signals = &signals;
        WindowedPlayer& window = demo.window;
        const auto fifo = demo.work.path() / "profile.fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        auto press = [&](wxWindow& target, int id) {
            wxCommandEvent click(wxEVT_BUTTON, id);
            click.SetEventObject(&target);
            target.GetEventHandler()->ProcessEvent(click);
        };
        std::string shown;  // the box open when the signal came
        std::vector<Script::Step> steps = {
            {[&] {
                 return demo.playing() && window.setterSession() != nullptr &&
                        window.setterSession()->setter().loaded() && window.crescendoSession() != nullptr &&
                        window.crescendoSession()->active();
             },
             [&] {
                 window.frame()->registerButton(0)->press();
                 press(*window.frame(), kSetterButtonId);
                 window.frame()->setterFrame()->press(kSetterSetId);
                 window.frame()->setterFrame()->press(kSetterGeneralBaseId + 3);
             }},
            // Stored: the box opens from the window's own loop, as a click opens it, so that this
            // script goes on inside the box's loop.
            {[&] {
                 return window.frame()->setterFrame()->lit(kSetterGeneralBaseId + 3) &&
                        window.setterSession()->setter().pendingCommands() == 0;
             },
             [&] {
                 MainFrame& frame = *window.frame();
                 switch (c.box) {
                     case Box::Information:
                         press(frame, kVoicingButtonId);
                         frame.voicingWindow()->CallAfter(
                             [&frame, &press] { press(*frame.voicingWindow(), kFilterDetailsId); });
                         break;
                     case Box::Refusal:
                         press(frame, kCrescendoButtonId);
                         boxes.file = fifo.string();
                         frame.crescendoWindow()->CallAfter([&frame] { frame.crescendoWindow()->press(kCrescendoLoadId); });
                         break;
                     case Box::CloseQuestion:
                         frame.CallAfter([&frame] { frame.Close(false); });
                         break;
                     case Box::FileDialog:
                         frame.CallAfter([&frame] { frame.setterFrame()->press(kSetterLoadId); });
                         break;
                     case Box::ReportedError:
                         // Saved where a folder stands: the save reports its failure, which opens the box.
                         press(frame, kVoicingButtonId);
                         boxes.file = demo.work.path().string();
                         frame.voicingWindow()->CallAfter(
                             [&frame, &press] { press(*frame.voicingWindow(), kSaveProfileId); });
                         break;
                 }
             }},
        };
        if (c.box == Box::FileDialog)
            // The unsaved general is asked about first: "Nein" goes on to the file dialog.
            steps.push_back({[] { return openBox() != nullptr; }, [] { openBox()->EndModal(wxID_NO); }});
        steps.push_back({[&] { return c.box == Box::FileDialog ? boxes.fileDialogOpen : openBox() != nullptr; },
                         [&] {
                             shown = c.box == Box::FileDialog ? "file dialog" : openBox()->GetTitle().utf8_string();
                             ::raise(SIGTERM);
                         }});
        const std::size_t stepCount = steps.size();
        Script script(std::move(steps));
        const Watchdog watchdog(window);

        ASSERT_EQ(demo.run(), 0) << demo.failure();
        EXPECT_EQ(signals.wait(std::chrono::milliseconds(0)), 0) << "the signal was not read";
        EXPECT_EQ(script.done(), stepCount);
        EXPECT_NE(shown, "");
        EXPECT_EQ(openBox(), nullptr);
        EXPECT_EQ(window.frame(), nullptr);
        EXPECT_NE(demo.summary.find("played seconds: "), std::string::npos) << demo.summary;
        EXPECT_NE(fixtures::readWholeFile(demo.work.path() / "SonnariusStart_v140.log").find("signal 15: the run ends"),
                  std::string::npos);
        settings::PreferenceStore preferences;
        preferences.setOrgan(demo.work.path() / "settings" / "Sonnarius",
                             program::organIdOf(fixtures::readWholeFile(demo.work.path() / "organ" / "organ.json")));
        EXPECT_NE(preferences.get("setter").find(R"("generals":[{"piston":3,)"), std::string::npos)
            << preferences.get("setter");
    }
}

// Another program destroys the player's windows (a window manager's kill, `xdotool windowclose`):
// each tool window closes as its close button closes it, and the main window then ends the run as a
// close does, without its questions, storing what a close stores (the setter's general). The main
// window used to stay without its display window and the run went on.
TEST(PlayerWindow, WindowsDestroyedByAnotherProgramCloseAndTheMainOneEndsTheRunStoringItsRegistrations) {
    DemoRun demo(0.05);
    WindowedPlayer& window = demo.window;
    auto open = [&](int id) {
        wxCommandEvent click(wxEVT_BUTTON, id);
        window.frame()->GetEventHandler()->ProcessEvent(click);
    };
    auto tools = [&]() -> std::vector<wxTopLevelWindow*> {
        MainFrame& frame = *window.frame();
        return {frame.setterFrame(), frame.crescendoWindow(), frame.tuningWindow(), frame.voicingWindow()};
    };
    auto shown = [](wxTopLevelWindow* w) {
        return w != nullptr && gui::testing::shownWindowTitled(w->GetTitle().utf8_string()).has_value();
    };
    std::vector<std::string> destroyed;
    bool mainStayedWithoutTools = false;
    Script script({
        {[&] {
             return demo.playing() && window.setterSession() != nullptr && window.setterSession()->setter().loaded() &&
                    window.crescendoSession() != nullptr && window.crescendoSession()->active();
         },
         [&] {
             window.frame()->registerButton(0)->press();
             open(kSetterButtonId);
             window.frame()->setterFrame()->press(kSetterSetId);
             window.frame()->setterFrame()->press(kSetterGeneralBaseId + 3);
             open(kCrescendoButtonId);
             open(kTuningButtonId);
             open(kVoicingButtonId);
         }},
        {[&] {
             const auto all = tools();
             return window.frame()->setterFrame()->lit(kSetterGeneralBaseId + 3) &&
                    window.setterSession()->setter().pendingCommands() == 0 && std::all_of(all.begin(), all.end(), shown);
         },
         [&] {
             for (wxTopLevelWindow* w : tools())
                 if (gui::testing::destroyShownWindowTitled(w->GetTitle().utf8_string()))
                     destroyed.push_back(w->GetTitle().utf8_string());
         }},
        {[&] {
             const auto all = tools();
             return std::all_of(all.begin(), all.end(), [](wxTopLevelWindow* w) { return w == nullptr; });
         },
         [&] {
             mainStayedWithoutTools = shown(window.frame());
             gui::testing::destroyShownWindowTitled(window.frame()->GetTitle().utf8_string());
         }},
    });
    const Watchdog watchdog(window);
    ASSERT_EQ(demo.run(), 0) << demo.failure();
    EXPECT_EQ(script.done(), 3u);
    EXPECT_EQ(destroyed.size(), 4u);
    EXPECT_TRUE(mainStayedWithoutTools);
    EXPECT_EQ(window.frame(), nullptr);
    EXPECT_NE(demo.summary.find("played seconds: "), std::string::npos) << demo.summary;
    settings::PreferenceStore preferences;
    preferences.setOrgan(demo.work.path() / "settings" / "Sonnarius",
                         program::organIdOf(fixtures::readWholeFile(demo.work.path() / "organ" / "organ.json")));
    EXPECT_NE(preferences.get("setter").find(R"("generals":[{"piston":3,)"), std::string::npos)
        << preferences.get("setter");
}

// A step of the crescendo made in its window while the demo plays, then `then` once the engine has
// taken it (unsaved until the run's end stores it).
std::vector<Script::Step> crescendoChangeThen(DemoRun& demo, std::function<void()> then) {
    WindowedPlayer& window = demo.window;
    return {{[&demo, &window] {
                 return demo.playing() && window.crescendoSession() != nullptr && window.crescendoSession()->active();
             },
             [&window] {
                 wxCommandEvent click(wxEVT_BUTTON, kCrescendoButtonId);
                 window.frame()->GetEventHandler()->ProcessEvent(click);
                 window.frame()->crescendoWindow()->clickAt(kCrescendoGridLeft,
                                                            window.frame()->crescendoWindow()->layout().gridTop);
             }},
            {[&window] {
                 return window.crescendoSession()->aid().pendingCommands() == 0 &&
                        window.crescendoSession()->unsaved();
             },
             std::move(then)}};
}

// The player's display connection closed by the X server at another program's request (`xdotool
// windowkill`, `xkill`, a window manager's "force quit"): the run ends as on a close, with its
// summary, its take under its name and a crescendo change made just before stored. The toolkit's
// own handler ended the process within a fraction of a second with exit code 1, without a word,
// the take left under its temporary name and the change lost.
TEST(PlayerWindow, TheDisplayConnectionKilledEndsTheRunAsACloseWithItsTakeAndItsChange) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The run is a child process, which the display library ends: its folder is linked where this
    // one looks, a name the child finds in the environment it inherits.
    constexpr const char* kLinkVariable = "SONNARIUS_TEST_KILLED_RUN";
    const char* inherited = std::getenv(kLinkVariable);
    std::optional<fixtures::TempFolder> shared;
    std::optional<fixtures::ScopedEnv> named;
    if (inherited == nullptr) {
        shared.emplace();
        named.emplace(kLinkVariable, (shared->path() / "run").c_str());
    }
    const std::filesystem::path link = inherited != nullptr ? std::filesystem::path(inherited) : shared->path() / "run";
    const auto killedRun = [&link] {
        DemoRun demo(0.15);
        std::filesystem::create_directory_symlink(demo.work.path(), link);
        demo.summaryFile = demo.work.path() / "summary.txt";
        WindowedPlayer& window = demo.window;
        const Script script(crescendoChangeThen(demo, [&window] {
            if (!gui::testing::killClientOfShownWindowTitled(window.frame()->GetTitle().utf8_string())) std::_Exit(3);
        }));
        const Watchdog watchdog(window);
        demo.run();
        std::_Exit(2);  // the run returned: the connection was not lost
    };
    EXPECT_EXIT(killedRun(), ::testing::ExitedWithCode(0), kDisplayLostWhileShown);
    const std::filesystem::path folder = std::filesystem::read_symlink(link);
    const auto take = folder / "take.wav";
    EXPECT_TRUE(std::filesystem::is_regular_file(take));
    EXPECT_TRUE(fixtures::temporariesOf(take).empty());
    const std::string summary = fixtures::readWholeFile(folder / "summary.txt");
    EXPECT_NE(summary.find("played seconds: "), std::string::npos) << summary;
    EXPECT_NE(summary.find("recording: " + take.string() + " ("), std::string::npos) << summary;
    EXPECT_NE(fixtures::readWholeFile(folder / "SonnariusStart_v140.log")
                  .find("the connection to the display was lost: the run ends as on a close"),
              std::string::npos);
    settings::PreferenceStore preferences;
    preferences.setOrgan(folder / "settings" / "Sonnarius",
                         program::organIdOf(fixtures::readWholeFile(folder / "organ" / "organ.json")));
    EXPECT_NE(preferences.get("crescendo").find("\"format\":\"sonnarius-crescendo-profile\""), std::string::npos)
        << preferences.get("crescendo");
    std::filesystem::remove_all(folder);
}

// Memory that runs out in the window's loop (an event's handler refused its memory) ends the run
// as a close does, with its summary, its take under its name and the crescendo change stored, and
// says why (exit code 1). It ended the process at once (the toolkit handed the refusal on to the
// program's end, which aborted), the take left under its temporary name.
TEST(PlayerWindow, MemoryThatRunsOutInTheWindowEndsTheRunAsACloseAndSaysSo) {
    DemoRun demo(0.15);
    WindowedPlayer& window = demo.window;
    const Script script(crescendoChangeThen(demo, [] { throw std::bad_alloc(); }));
    const Watchdog watchdog(window);
    EXPECT_EQ(demo.run(), 1) << demo.failure();
    EXPECT_EQ(script.done(), 2u);
    EXPECT_NE(demo.summary.find("played seconds: "), std::string::npos) << demo.summary;
    EXPECT_TRUE(std::filesystem::is_regular_file(demo.take));
    EXPECT_TRUE(fixtures::temporariesOf(demo.take).empty());
    EXPECT_NE(fixtures::readWholeFile(demo.work.path() / "SonnariusStart_v140.log").find("| ERROR: Memory ran out in the main window"),
              std::string::npos);
    settings::PreferenceStore preferences;
    preferences.setOrgan(demo.work.path() / "settings" / "Sonnarius",
                         program::organIdOf(fixtures::readWholeFile(demo.work.path() / "organ" / "organ.json")));
    EXPECT_NE(preferences.get("crescendo").find("\"format\":\"sonnarius-crescendo-profile\""), std::string::npos)
        << preferences.get("crescendo");
}

// What the lower layers report reaches the windows as a person sees them: a voicing profile saved
// where a folder stands opens the error box ("Voicing", error icon, the German text saying why and
// where), drawn on the
// screen, and Escape closes it; a save over a profile it cannot use keeps that file under a name
// of its own and says so in the main window's status line, below the figures that change every
// tick. Both used to reach standard error only.
TEST(PlayerWindow, WhatTheVoicingSaveReportsIsShownInTheErrorBoxAndTheStatusLine) {
    auto owned = std::make_unique<ToolkitBoxes>();
    ToolkitBoxes& boxes = *owned;
    DemoRun demo(0.05, 2, std::move(owned));
    WindowedPlayer& window = demo.window;
    const auto damaged = demo.work.path() / "damaged.json";
    fixtures::writeWholeFile(damaged, "{");
    const auto save = [&](const std::filesystem::path& file) {
        boxes.file = file.string();
        VoicingWindow& voicing = *window.frame()->voicingWindow();
        voicing.CallAfter([&voicing] {
            wxCommandEvent click(wxEVT_BUTTON, kSaveProfileId);
            click.SetEventObject(&voicing);
            voicing.GetEventHandler()->ProcessEvent(click);
        });
    };
    std::string caption, text, faults, status, statusLater;
    bool errorIcon = false;
    std::uint64_t ticks = 0;
    wxTimer counter;  // the status line's own figures are written anew at every tick of the window
    Script script({
        {[&] { return demo.playing(); },
         [&] {
             wxCommandEvent click(wxEVT_BUTTON, kVoicingButtonId);
             click.SetEventObject(window.frame());
             window.frame()->GetEventHandler()->ProcessEvent(click);
             save(demo.work.path());
         }},
        // From inside the box's own loop, once it is shown.
        {[&] { return openBox() != nullptr && openBox()->IsShown(); },
         [&] {
             auto& box = dynamic_cast<wxGenericMessageDialog&>(*openBox());
             caption = box.GetTitle().utf8_string();
             text = box.GetMessage().utf8_string();
             errorIcon = (box.GetMessageDialogStyle() & wxICON_ERROR) != 0;
             faults = gui::testing::describeFaults(gui::testing::faultsOnScreen(box));
             gui::testing::saveScreenshot(box, "player-windows", "voicing-save-failed");
             wxKeyEvent escape(wxEVT_CHAR_HOOK);
             escape.m_keyCode = WXK_ESCAPE;
             escape.SetEventObject(&box);
             box.GetEventHandler()->ProcessEvent(escape);
         }},
        {[&] { return openBox() == nullptr; }, [&] { save(damaged); }},
        {[&] { return window.frame()->statusText().find("aufbewahrt als") != std::string::npos; },
         [&] {
             status = window.frame()->statusText();
             counter.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ++ticks; });
             counter.Start(kTimerMs);
         }},
        // Several ticks later the notice is still there, the voicing window closed over it.
        {[&] { return ticks >= 5; }, [&] { window.frame()->voicingWindow()->Close(); }},
        {[&] {
             const VoicingWindow* voicing = window.frame()->voicingWindow();
             return ticks >= 10 && (voicing == nullptr || !voicing->IsShown());
         },
         [&] {
             statusLater = window.frame()->statusText();
             gui::testing::saveScreenshot(*window.frame(), "player-windows", "voicing-profile-kept");
             window.frame()->Close(true);
         }},
    });
    const Watchdog watchdog(window);
    ASSERT_EQ(demo.run(), 0) << demo.failure();
    counter.Stop();
    ASSERT_EQ(script.done(), 6u) << "the box or the status line never showed the report";
    EXPECT_EQ(caption, "Voicing");
    // Why and where: the folder in the file's place.
    EXPECT_TRUE(text.starts_with("Voicing-Datei konnte nicht gespeichert werden.\n" + demo.work.path().string() + ": "))
        << text;
    EXPECT_NE(text.find("es ist ein Ordner, keine reguläre Datei"), std::string::npos) << text;
    EXPECT_TRUE(errorIcon);
    EXPECT_EQ(faults, "") << "the error box is not drawn whole on the screen";
    const std::string notice = "Das Voicing-Profil damaged.json war nicht verwendbar (";
    EXPECT_NE(status.find("\n" + notice), std::string::npos) << status;
    EXPECT_NE(statusLater.find("\n" + notice), std::string::npos) << statusLater;
    EXPECT_NE(statusLater.substr(0, statusLater.find('\n')), "") << statusLater;
    // The damaged file kept under the name the notice gives, the profile saved in its place.
    const std::string kept = status.substr(status.find("aufbewahrt als ") + std::string("aufbewahrt als ").size());
    EXPECT_TRUE(std::filesystem::is_regular_file(demo.work.path() / kept)) << kept;
    EXPECT_NE(fixtures::readWholeFile(damaged), "{");
}

// A run that ends by itself while a box is open ends the box first and closes the window once the
// box's event has returned; the window used to be destroyed under the box. The run ends as its
// supervision ends it when a piece's schedule is done or the output stopped on its own (it clears
// the run flag), once the box is open: a piece that ended by its own clock would race the box.
TEST(PlayerWindow, TheRunsOwnEndWithABoxOpenEndsTheBoxThenTheWindow) {
    DemoRun demo(0.05, 2, std::make_unique<ToolkitBoxes>());
    WindowedPlayer& window = demo.window;
    bool boxSeen = false, returned = false;
    Script script({
        {[&] { return demo.playing(); },
         [&] {
             MainFrame& frame = *window.frame();
             wxCommandEvent open(wxEVT_BUTTON, kVoicingButtonId);
             frame.GetEventHandler()->ProcessEvent(open);
             frame.voicingWindow()->CallAfter([&frame, &returned] {
                 wxCommandEvent details(wxEVT_BUTTON, kFilterDetailsId);
                 frame.voicingWindow()->GetEventHandler()->ProcessEvent(details);
                 returned = true;  // the box's event came back to a window still there
             });
         }},
        {[] { return openBox() != nullptr; },
         [&] {
             boxSeen = true;
             demo.state.runFlag.store(false);
         }},
    });
    const Watchdog watchdog(window);
    ASSERT_EQ(demo.run(), 0) << demo.failure();
    EXPECT_EQ(script.done(), 2u);
    EXPECT_TRUE(boxSeen);
    EXPECT_TRUE(returned);
    EXPECT_EQ(openBox(), nullptr);
    EXPECT_EQ(window.frame(), nullptr);
}

}  // namespace
}  // namespace sonnarius::windows::testing
