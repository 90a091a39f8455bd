#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/modal_boxes.h"
#include "player/program/engine_link.h"
#include "player/program/register_tables.h"
#include "player/program/window_sink.h"
#include "player/windows/frame_window_sink.h"
#include "player/windows/main_window_model.h"
#include "player/windows/combinations_session.h"
#include "player/windows/crescendo_session.h"
#include "player/windows/setter_session.h"
#include "player/windows/window_reporter.h"

class wxDialog;
class wxMessageDialogBase;

// The player's main window in a run: the model over the organ, the register tables and the engine
// the audio worker attaches, and the main thread's loop that shows the window until the run ends.
// Made by SonnariusPerfHost's main once the toolkit has started; main thread only.
namespace sonnarius::windows {

class MainFrame;

// What the window reads of a run and hands to it.
class PlayerWindowModel final : public MainWindowModel {
public:
    PlayerWindowModel(program::RegisterTables& tables, program::EngineLink& link, FrameWindowSink& sink);

    // The run's organ, tremulants and options (main thread, before the window is made).
    void bind(const organ::Organ& organ, const program::SampledTremulants& tremulants,
              const program::RunOptions& options, program::RunState& state);
    void setWorker(const program::WorkerEnd* worker) { worker_ = worker; }

    const organ::Organ* organ() const override { return organ_; }
    program::RegisterTables& tables() override { return tables_; }
    std::vector<std::string> tremulantNames() const override { return tremulantNames_; }
    std::vector<std::string> perspectiveNames() const override;
    bool registerOn(std::size_t index) override;
    void toggleRegister(std::size_t index) override;
    std::uint64_t activeTremulantMask() override;
    void pressTremulant(std::int32_t index) override;
    std::int32_t exchangeMouseKey(std::int32_t word) override;
    std::int32_t mouseKey() override { return mouseKey_; }
    bool keyDown(std::int32_t manualId, std::int32_t note) override;
    std::optional<StatusFigures> statusFigures() override;
    std::optional<std::string> startupFailure() override;
    void timerDuties() override;
    settings::MixerValues& mixerValues() override;
    void applyMixer() override;
    void saveMixer() override;
    settings::OrganSettings* organSettings() override;
    SetterCloseState setterState() override;
    SetterSession* setterSession() override { return setter_.get(); }
    bool loadingLogic() override;
    // The run's setter as the window's prompter asks about it (null: none).
    void bindSetter(registration::Setter* setter, WindowPrompter& prompter);
    // The run's crescendo and combinations likewise (null: none).
    void bindAids(const program::RegistrationAids& aids, WindowPrompter& prompter);
    CrescendoSession* crescendoSession() override { return crescendo_.get(); }
    CombinationsSession* combinationsSession() override { return combinations_.get(); }
    bool crescendoDefined() override { return crescendoDefined_; }
    // The main window's close: each aid's unsaved prompt, a "No" remembered for the run's end.
    bool confirmCombinationsDiscard() override;
    bool confirmCrescendoDiscard() override;
    registration::ProfilesToStore profilesToStore() const;
    bool runEnded() override;
    void windowClosed() override;

private:
    program::RegisterTables& tables_;
    program::EngineLink& link_;
    FrameWindowSink& sink_;
    const organ::Organ* organ_ = nullptr;
    const program::RunOptions* options_ = nullptr;
    program::RunState* state_ = nullptr;
    const program::WorkerEnd* worker_ = nullptr;
    std::vector<std::string> tremulantNames_;
    // The mouse key as the window set it; handed to each engine as it attaches.
    std::int32_t mouseKey_ = -1;
    bool windowGone_ = false;
    std::unique_ptr<SetterSession> setter_;
    std::unique_ptr<CrescendoSession> crescendo_;
    std::unique_ptr<CombinationsSession> combinations_;
    bool crescendoDefined_ = false;
};

// Said on standard error when another program destroyed the main window.
inline constexpr const char* kWindowDestroyedFromOutside =
    "SonnariusPerfHost: the main window was destroyed by another program; the run ends as on a close";
// Said on standard error when the display connection is lost (the X server ended, or another program
// had it close the connection: `xdotool windowkill`, `xkill`, a window manager's "force quit").
inline constexpr const char* kDisplayLostWhileShown =
    "SonnariusPerfHost: the connection to the display was lost; the run ends as on a close";

// The questions' buttons speak the language of their texts, whatever the locale
// (kYesLabel, kNoLabel, kCancelLabel).
void labelQuestionButtons(wxMessageDialogBase& dialog);

// The toolkit's message boxes: the start's refusals and warnings (also on standard error, for
// logs and scripts) and the window's questions. Each runs in the toolkit's own modal loop, so that
// the program's end can end it (ModalBoxes). Main thread.
class DialogPrompter final : public program::Prompter, public WindowPrompter {
public:
    void error(std::string_view caption, std::string_view text) override;
    void warning(std::string_view caption, std::string_view text) override;
    void inform(const std::string& caption, const std::string& text) override;
    Answer askYesNoCancel(const std::string& caption, const std::string& text) override;
    void warn(const std::string& caption, const std::string& text, bool failure) override;
    std::string chooseFile(const FileChoice& choice) override;
    bool dismissOpen() override { return boxes_.dismissOpen(); }

private:
    void show(std::string_view caption, std::string_view text, long icon);
    // Runs a box or file dialog, its keyboard focus on its default button.
    int runBox(wxDialog& dialog);

    gui::ModalBoxes boxes_;
};

// The main thread's side of a run with the window: made before the command line is read, it shows
// the window once the organ is known and runs the toolkit's loop until the run ends.
class WindowedPlayer final : public program::PlayerFace {
public:
    // `prompter` answers the window's questions (null: the toolkit's message boxes and dialogs).
    // `reporter` must be the one the installed foundation owner reports through (else
    // std::logic_error): its errors open the prompter's error box, its status texts the main
    // window's status line, until the main window has gone.
    WindowedPlayer(program::RegisterTables& tables, WindowReporter& reporter,
                   std::unique_ptr<WindowPrompter> prompter = nullptr);
    ~WindowedPlayer() override;

    program::WindowSink& sink() { return sink_; }
    program::EngineLink& link() { return link_; }
    // The prompter of the window's questions (message boxes).
    WindowPrompter& prompter() { return *prompter_; }
    // The start's refusals and warnings: the toolkit's boxes, which a signal ends like the
    // window's.
    program::Prompter& startPrompter() { return boxes_; }
    // From now on SIGINT and SIGTERM (read from `signals`, may be null) end the run: once in any
    // loop the toolkit runs, the start's boxes included. The first ends every open box, then
    // closes the window without its questions, as the end of a headless run; a second ends the
    // process at once (exit code 1). run() starts this when nobody did before.
    void watchSignals(platform::TerminationSignals* signals, program::RunState& state);
    // The window while it is shown (null before the organ is known and after it closed).
    MainFrame* frame() const { return frame_; }
    // The setter's side of the window thread while the run's setter exists.
    SetterSession* setterSession() { return model_.setterSession(); }
    CrescendoSession* crescendoSession() { return model_.crescendoSession(); }
    CombinationsSession* combinationsSession() { return model_.combinationsSession(); }

    void organReady(const organ::Organ& organ, const program::SampledTremulants& tremulants,
                    const program::RunOptions& options, program::RunState& state) override;
    void aidsReady(const program::RegistrationAids& aids) override;
    registration::ProfilesToStore profilesToStore() const override;
    void midiOpened(const std::string& text) override;
    void run(const program::WorkerEnd& worker, program::RunState& state, platform::TerminationSignals* signals,
             const std::function<int()>& ending) override;

private:
    void onSignalTick();
    // The display connection lost while the window runs: what the main window's close stores, the
    // run flag cleared, then `ending` (the run's own); its exit code.
    int endWithoutDisplay(const std::function<int()>& ending);
    // Ends the boxes of both prompters; whether one is still open.
    bool dismissBoxes();

    class Reports;
    // No window shows the reported texts any more: those still queued are dropped.
    void stopReports();

    FrameWindowSink sink_;
    program::EngineLink link_;
    PlayerWindowModel model_;
    DialogPrompter boxes_;
    std::unique_ptr<WindowPrompter> given_;  // a test's prompter, when it gave one
    WindowPrompter* prompter_ = nullptr;     // given_, else boxes_
    MainFrame* frame_ = nullptr;
    std::uint32_t cacheMiB_ = 0;
    platform::TerminationSignals* signals_ = nullptr;
    program::RunState* signalState_ = nullptr;
    wxTimer signalTimer_;
    gui::CloseAfterBoxes signalClose_;
    WindowReporter& reporter_;
    std::unique_ptr<Reports> reports_;
    std::string pendingNotice_;  // reported before the main window was there
};


}  // namespace sonnarius::windows
