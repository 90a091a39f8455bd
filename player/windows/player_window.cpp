#include "player/windows/player_window.h"

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
// After msgdlg.h, which it builds on.
#include <wx/generic/msgdlgg.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "gui/boxes.h"
#include "gui/outside_destroy.h"
#include "gui/toolkit.h"
#include "platform/settings_folder.h"
#include "platform/text.h"
#include "player/base/process_services.h"
#include "player/base/start_log.h"
#include "player/base/window_words.h"
#include "player/pages/stream_counters.h"
#include "player/program/player_engine.h"
#include "player/program/player_run.h"
#include "common/installed.h"
#include "player/settings/installed_settings.h"
#include "player/settings/organ_settings.h"
#include "player/settings/player_settings.h"
#include "player/windows/focus_order.h"
#include "player/windows/main_frame.h"
#include "player/windows/start_box.h"
#include "player/windows/window_fit.h"
#include "player/windows/window_texts.h"
#include "gui/window_text.h"

namespace sonnarius::windows {

PlayerWindowModel::PlayerWindowModel(program::RegisterTables& tables, program::EngineLink& link,
                                     FrameWindowSink& sink)
    : tables_(tables), link_(link), sink_(sink) {}

void PlayerWindowModel::bind(const organ::Organ& organ, const program::SampledTremulants& tremulants,
                             const program::RunOptions& options, program::RunState& state) {
    organ_ = &organ;
    options_ = &options;
    state_ = &state;
    tremulantNames_.clear();
    for (const program::SampledTremulant& t : tremulants.entries) tremulantNames_.push_back(t.name);
}

std::vector<std::string> PlayerWindowModel::perspectiveNames() const {
    std::vector<std::string> names;
    if (organ_ == nullptr) return names;
    for (const organ::OrganPerspective& p : organ_->perspectives)
        if (names.size() < kMixerRows) names.push_back(p.displayName);
    return names;
}

// While an engine plays, its logic bridge holds the switch states the organ follows (the register
// tables keep their copy for everything else); before and after, the tables do.
bool PlayerWindowModel::registerOn(std::size_t index) {
    bool on = false;
    const bool playing = link_.with([&](program::PlayerEngine& e, const program::LinkedRunFigures&) {
        const auto& states = e.wiring().switchStates;
        on = index < states.size() && states[index].load(std::memory_order_relaxed) != 0;
    });
    if (!playing && index < tables_.capacity()) on = tables_.switchState()[index].load(std::memory_order_relaxed) != 0;
    return on;
}

void PlayerWindowModel::toggleRegister(std::size_t index) {
    const bool playing = link_.with([&](program::PlayerEngine& e, const program::LinkedRunFigures&) {
        auto& states = e.wiring().switchStates;
        if (index >= states.size()) return;
        invertSwitchByte(states[index]);
        if (index < tables_.capacity())
            tables_.switchState()[index].store(states[index].load(std::memory_order_relaxed), std::memory_order_relaxed);
    });
    if (!playing && index < tables_.capacity()) invertSwitchByte(tables_.switchState()[index]);
}

std::uint64_t PlayerWindowModel::activeTremulantMask() {
    std::uint64_t mask = 0;
    link_.with([&](program::PlayerEngine& e, const program::LinkedRunFigures&) {
        mask = e.assembly().activeTremulantMask();
    });
    return mask;
}

void PlayerWindowModel::pressTremulant(std::int32_t index) {
    // A second press before the engine's next block replaces the first.
    link_.with([&](program::PlayerEngine& e, const program::LinkedRunFigures&) {
        e.engine().tremulantPress().store(index, std::memory_order_release);
    });
}

std::int32_t PlayerWindowModel::exchangeMouseKey(std::int32_t word) {
    const std::int32_t old = std::exchange(mouseKey_, word);
    link_.with([&](program::PlayerEngine& e, const program::LinkedRunFigures&) {
        e.engine().onScreenKey().exchange(word, std::memory_order_acq_rel);
    });
    return old;
}

bool PlayerWindowModel::keyDown(std::int32_t manualId, std::int32_t note) {
    bool down = false;
    link_.with([&](program::PlayerEngine& e, const program::LinkedRunFigures&) {
        if (const logic::LogicBridge* bridge = e.wiring().bridge.get()) down = bridge->shownKeyDown(manualId, note);
    });
    return down;
}

std::optional<StatusFigures> PlayerWindowModel::statusFigures() {
    std::optional<StatusFigures> figures;
    link_.with([&](program::PlayerEngine& e, const program::LinkedRunFigures& run) {
        const engine::block::EngineStatus status = e.engine().status();
        StatusFigures f;
        f.workers = e.workers();
        f.voices = status.activeSlots;
        f.poolSlots = e.engine().pool().slotCount();
        f.peak = status.peakActiveSlots;
        f.stolen = status.stolen;
        f.rejected = status.rejected;
        f.midiDrops = status.midiDrops;
        f.dspLoadPermille = status.dspLoad;
        f.dspLoadMaxPermille = status.dspLoadMax;
        const snstream::StreamCounters& c = snstream::streamCounters();
        f.cacheBytes = c.committedPageBytes.load(std::memory_order_relaxed);
        f.evicted = c.evictions.load(std::memory_order_relaxed);
        f.misses = c.misses.load(std::memory_order_relaxed);
        f.pinnedBytes = c.pinnedBytes.load(std::memory_order_relaxed);
        f.activeMainBytes = c.mainBytes.load(std::memory_order_relaxed);
        f.evictableBytes = c.evictableBytes.load(std::memory_order_relaxed);
        f.releaseBytes = c.releaseBytes.load(std::memory_order_relaxed);
        if (state_ != nullptr) f.cacheEffectiveMiB = state_->cacheEffectiveMiB.load();
        f.stereoVoices = status.stereoVoices;
        f.stereoPeak = status.peakStereoVoices;
        if (options_ != nullptr) {
            f.polyLimit = options_->polyLimit;
            f.fadeAtPercent = options_->fadeAtPercent;
            f.tailFadeMs = options_->tailFadeMs;
        }
        const program::PlayerEngine::BenchmarkStatus bench = e.benchmarkStatus();
        f.bench.stage = bench.stage;
        f.bench.midiFile = bench.midiFile;
        f.bench.dspAvgPercent = bench.figures.dspAvgPercent;
        f.bench.dspMaxPercent = bench.figures.dspMaxPercent;
        f.bench.mixAvgPercent = bench.figures.mixAvgPercent;
        f.bench.voicesMax = bench.figures.voicesMax;
        f.startupCacheLoading = false;
        f.startupCache = run.startupCache;
        f.startupCacheGiB = run.startupCacheGiB;
        f.loadSeconds = run.loadSeconds;
        figures = f;
    });
    return figures;
}

std::optional<std::string> PlayerWindowModel::startupFailure() {
    const base::StartupErrorState error = base::startupErrorState();
    if (!error.failed) return std::nullopt;
    return wideToUtf8(error.lastError);
}

void PlayerWindowModel::timerDuties() {
    // What the crescendo and combinations loaded with counts as saved from their first view on, and
    // a profile load completes without their windows open.
    if (crescendo_ != nullptr) crescendo_->completePendingLoad();
    if (combinations_ != nullptr) combinations_->completePendingLoad();
    link_.with([this](program::PlayerEngine& e, const program::LinkedRunFigures&) {
        e.runTimerDuties([](std::string_view line) { base::startLogString(std::string(line)); });
        // The setter's pointer file is known once the worker loaded it.
        if (setter_ != nullptr && setter_->pointerPath().empty())
            setter_->setPointerPath(e.assembly().setterStartup().pointerPath);
    });
}

void PlayerWindowModel::bindSetter(registration::Setter* setter, WindowPrompter& prompter) {
    setter_.reset();
    if (setter == nullptr) return;
    setter_ = std::make_unique<SetterSession>(*setter, prompter);
    setter_->setProfileFolder(settingsDirectory());
}

void PlayerWindowModel::bindAids(const program::RegistrationAids& aids, WindowPrompter& prompter) {
    crescendo_.reset();
    combinations_.reset();
    crescendoDefined_ = aids.crescendoDefined;
    if (aids.crescendo != nullptr) {
        crescendo_ = std::make_unique<CrescendoSession>(*aids.crescendo, prompter);
        crescendo_->setProfileFolder(settingsDirectory());
    }
    if (aids.combinations != nullptr) {
        combinations_ = std::make_unique<CombinationsSession>(*aids.combinations, prompter);
        combinations_->setProfileFolder(settingsDirectory());
    }
}

bool PlayerWindowModel::confirmCombinationsDiscard() { return combinations_ == nullptr || combinations_->confirmClose(); }

bool PlayerWindowModel::confirmCrescendoDiscard() { return crescendo_ == nullptr || crescendo_->confirmClose(); }

registration::ProfilesToStore PlayerWindowModel::profilesToStore() const {
    registration::ProfilesToStore which;
    which.setter = setter_ == nullptr || !setter_->discardedAtClose();
    which.crescendo = crescendo_ == nullptr || !crescendo_->discardedAtClose();
    which.combinations = combinations_ == nullptr || !combinations_->discardedAtClose();
    return which;
}

SetterCloseState PlayerWindowModel::setterState() {
    if (setter_ == nullptr) return {};
    return setter_->closeState();
}

settings::MixerValues& PlayerWindowModel::mixerValues() { return settings::organSettings().mixerValues; }

void PlayerWindowModel::applyMixer() {
    const settings::MixerValues values = mixerValues();
    link_.with([&](program::PlayerEngine& e, const program::LinkedRunFigures&) {
        engine::block::PerspectiveControls& controls = e.engine().perspectives();
        for (std::size_t p = 0; p < controls.gain.size() && 2 * p + 1 < values.size(); ++p) {
            controls.gain[p].store(static_cast<float>(std::pow(10.0, values[2 * p] / 20.0)), std::memory_order_relaxed);
            controls.delayMs[p].store(values[2 * p + 1], std::memory_order_relaxed);
        }
    });
}

void PlayerWindowModel::saveMixer() { settings::savePerspectiveMixerPrefs(); }

settings::OrganSettings* PlayerWindowModel::organSettings() {
    auto* installed = Installed<settings::PlayerSettings>::find();
    return installed != nullptr ? &installed->organ : nullptr;
}

bool PlayerWindowModel::loadingLogic() {
    // The engine plays once everything the logic file makes is loaded, the setter among it; a load
    // that failed or stopped ends the worker.
    return options_ != nullptr && !options_->logicJson.empty() && !link_.everAttached() &&
           (worker_ == nullptr || !worker_->done.load());
}

bool PlayerWindowModel::runEnded() {
    // A failed run keeps the window, whose status line tells why, until the person closes it.
    return worker_ != nullptr && worker_->done.load() && !worker_->failed.load();
}

void PlayerWindowModel::windowClosed() {
    if (windowGone_) return;
    windowGone_ = true;
    sink_.detach();
    if (state_ != nullptr) state_->runFlag.store(false);
    exchangeMouseKey(-1);
}

// What the lower layers report, on the main thread: an error in the window's error box (which
// the program's end ends as every box), a status text in the main window's status line (kept for
// the window while it is not there yet).
class WindowedPlayer::Reports final : public ReportedTexts {
public:
    explicit Reports(WindowedPlayer& player) : player_(player) {}

    void reportedError(const std::string& caption, const std::string& text) override {
        player_.prompter_->warn(base::windowWords(caption), base::windowSentence(text), true);
    }
    void reportedStatus(const std::string& text) override {
        if (player_.frame_ != nullptr)
            player_.frame_->showNotice(text);
        else
            player_.pendingNotice_ = text;
    }

private:
    WindowedPlayer& player_;
};

WindowedPlayer::WindowedPlayer(program::RegisterTables& tables, WindowReporter& reporter,
                               std::unique_ptr<WindowPrompter> prompter)
    : model_(tables, link_, sink_),
      given_(std::move(prompter)),
      prompter_(given_ != nullptr ? given_.get() : &boxes_),
      signalClose_([this] { return dismissBoxes(); },
                   [this] {
                       if (frame_ != nullptr) frame_->Close(true);
                   }),
      reporter_(reporter),
      reports_(std::make_unique<Reports>(*this)) {
    // A reporter the foundation does not report through would leave every such text unseen.
    base::ProcessServices* services = Installed<base::ProcessServices>::find();
    if (services == nullptr || &services->reporter() != &reporter)
        throw std::logic_error("the windowed player's reporter is not the one the installed foundation owner reports through");
    reporter_.attach(reports_.get());
    signalTimer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { onSignalTick(); });
}

void WindowedPlayer::stopReports() {
    reporter_.attach(nullptr);
    reports_->DeletePendingEvents();
}

WindowedPlayer::~WindowedPlayer() {
    stopReports();
    signalTimer_.Stop();
    sink_.detach();
    if (frame_ != nullptr && wxTheApp != nullptr) {
        frame_->Destroy();
        wxTheApp->ProcessIdle();
    }
}

bool WindowedPlayer::dismissBoxes() {
    const bool start = boxes_.dismissOpen();
    const bool window = given_ != nullptr && given_->dismissOpen();
    return start || window;
}

void WindowedPlayer::watchSignals(platform::TerminationSignals* signals, program::RunState& state) {
    if (signalState_ != nullptr) return;
    signals_ = signals;
    signalState_ = &state;
    if (signals_ != nullptr) signalTimer_.Start(kTimerMs);
}

void WindowedPlayer::onSignalTick() {
    const int signal = signals_->wait(std::chrono::milliseconds(0));
    if (signal == 0) return;
    // A second one ends the process at once, whatever holds the window up.
    program::takeTerminationSignal(*signalState_, signal);
    signalClose_.request();
}

void WindowedPlayer::organReady(const organ::Organ& organ, const program::SampledTremulants& tremulants,
                                const program::RunOptions& options, program::RunState& state) {
    model_.bind(organ, tremulants, options, state);
    cacheMiB_ = state.cacheEffectiveMiB.load();
    frame_ = new MainFrame(model_, *prompter_);
    frame_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& event) {
        if (event.GetEventObject() == frame_) {
            frame_ = nullptr;
            // What is reported from now on is said on standard error only: no box outlives the window.
            stopReports();
        }
        event.Skip();
    });
    // Destroyed by another program, the window ends the run as a signal does: every box ends,
    // then the window closes without its questions and what a close stores is stored.
    gui::watchOutsideDestroy(*frame_, [this] {
        std::fprintf(stderr, "%s\n", kWindowDestroyedFromOutside);
        signalClose_.request();
    });
    sink_.attach(frame_);
    frame_->Show();
    if (!pendingNotice_.empty()) frame_->showNotice(std::exchange(pendingNotice_, {}));
}

void WindowedPlayer::aidsReady(const program::RegistrationAids& aids) {
    // The aids go when the run ends; a window still shown keeps its session until it goes too.
    if (aids.setter == nullptr && frame_ != nullptr) return;
    model_.bindSetter(aids.setter, *prompter_);
    model_.bindAids(aids, *prompter_);
}

registration::ProfilesToStore WindowedPlayer::profilesToStore() const { return model_.profilesToStore(); }

void WindowedPlayer::midiOpened(const std::string& text) {
    if (frame_ != nullptr) frame_->showRunTitle(cacheMiB_, text);
}

void WindowedPlayer::run(const program::WorkerEnd& worker, program::RunState& state,
                         platform::TerminationSignals* signals, const std::function<int()>& ending) {
    model_.setWorker(&worker);
    if (frame_ == nullptr) {
        worker.done.wait(false);
        return;
    }
    // SIGINT and SIGTERM close the window without its questions, as the end of a headless run; one
    // that came while a box of the start was open closes it at once.
    watchSignals(signals, state);
    if (state.stopSignal.load() != 0) signalClose_.request();
    // The display lost (its server ended or was told to drop us) ends the run as a close does, in
    // the display library's handler: the toolkit cannot return into this loop.
    const gui::EndingOnLostDisplay lost([this, &ending] { return endWithoutDisplay(ending); });
    wxTheApp->SetExitOnFrameDelete(true);
    wxTheApp->OnRun();
}

int WindowedPlayer::endWithoutDisplay(const std::function<int()>& ending) {
    std::fprintf(stderr, "%s\n", kDisplayLostWhileShown);
    base::startLogString("the connection to the display was lost: the run ends as on a close");
    // What the main window's close stores; its questions cannot be asked, as on a signal.
    if (frame_ != nullptr) model_.saveMixer();
    model_.windowClosed();
    return ending();
}

int DialogPrompter::runBox(wxDialog& dialog) {
    // A box of ours opens with the keyboard and the focus on its default button, shown, and shows it
    // as Tab moves it
    // from button to button (the desktop's file dialog keeps its own ways). Its buttons are made
    // when it is shown, so this runs once it is.
    if (dynamic_cast<wxFileDialog*>(&dialog) == nullptr) {
        dialog.CallAfter([&dialog] {
            // The keys go to it (without a window manager nobody else gives it the keyboard).
            dialog.Raise();
            const wxWindow* focused = wxWindow::FindFocus();
            if (focused == nullptr || wxGetTopLevelParent(const_cast<wxWindow*>(focused)) != &dialog)
                if (wxWindow* item = dialog.GetDefaultItem(); item != nullptr) item->SetFocus();
            showKeyboardFocus(dialog);
        });
        dialog.Bind(wxEVT_CHAR_HOOK, [&dialog](wxKeyEvent& event) {
            if (event.GetKeyCode() == WXK_TAB) showKeyboardFocus(dialog);
            event.Skip();
        });
    }
    return boxes_.run(dialog);
}

void DialogPrompter::show(std::string_view caption, std::string_view text, long icon) {
    gui::MessageBox dialog(nullptr, gui::windowText(text),
                                  gui::windowText(caption), wxOK | icon);
    runBox(dialog);
}

// The start's boxes come in the program's words: the terminal has them in English, the box in German.
void DialogPrompter::error(std::string_view caption, std::string_view text) {
    program::sayBoxOnTerminal(caption, text, false);
    const StartBoxWords shown = startBoxWords(caption, text);
    show(shown.caption, shown.text, wxICON_ERROR);
}

void DialogPrompter::warning(std::string_view caption, std::string_view text) {
    program::sayBoxOnTerminal(caption, text, true);
    const StartBoxWords shown = startBoxWords(caption, text);
    show(shown.caption, shown.text, wxICON_WARNING);
}

void DialogPrompter::inform(const std::string& caption, const std::string& text) {
    show(caption, text, wxICON_INFORMATION);
}

void DialogPrompter::warn(const std::string& caption, const std::string& text, bool failure) {
    // A box that reports a failure is said on the terminal too, in its words.
    if (failure) program::sayBoxOnTerminal(caption, text, false);
    show(caption, text, failure ? wxICON_ERROR : wxICON_WARNING);
}

void labelQuestionButtons(wxMessageDialogBase& dialog) {
    dialog.SetYesNoCancelLabels(gui::windowText(kYesLabel), gui::windowText(kNoLabel),
                                gui::windowText(kCancelLabel));
}

Answer DialogPrompter::askYesNoCancel(const std::string& caption, const std::string& text) {
    gui::MessageBox dialog(nullptr, gui::windowText(text), gui::windowText(caption),
                                  wxYES_NO | wxCANCEL | wxICON_QUESTION);
    labelQuestionButtons(dialog);
    // Escape is Cancel: nothing is stored and nothing is lost.
    dialog.SetEscapeId(wxID_CANCEL);
    switch (runBox(dialog)) {
        case wxID_YES:
            return Answer::Yes;
        case wxID_NO:
            return Answer::No;
        default:
            return Answer::Cancel;
    }
}

std::string DialogPrompter::chooseFile(const FileChoice& choice) {
    const std::filesystem::path offered(choice.defaultPath);
    const std::string folder = offered.has_parent_path() ? offered.parent_path().string() : choice.folder;
    const wxString filter = gui::nameText(choice.filterName + "|" + choice.pattern) + "|" +
                           gui::nameText(kAllFilesFilterName) + "|*";
    const long style = choice.save ? wxFD_SAVE | wxFD_OVERWRITE_PROMPT : wxFD_OPEN | wxFD_FILE_MUST_EXIST;
    wxFileDialog dialog(wxTheApp->GetTopWindow(), gui::windowText(choice.title), gui::nameText(folder),
                        gui::nameText(offered.filename().string()), filter, style);
    if (runBox(dialog) != wxID_OK) return {};
    std::filesystem::path chosen(dialog.GetPath().utf8_string());
    // A name typed without an extension gets the one the filter names, unless that would replace a
    // file the overwrite question did not name.
    if (choice.save && !choice.extension.empty() && !chosen.has_extension()) {
        std::filesystem::path withExtension = chosen;
        withExtension += "." + choice.extension;
        std::error_code ignored;
        if (!std::filesystem::exists(withExtension, ignored)) chosen = withExtension;
    }
    return chosen.string();
}

}  // namespace sonnarius::windows
