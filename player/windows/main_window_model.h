#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "player/organ/organ.h"
#include "player/program/register_tables.h"
#include "player/settings/organ_settings.h"
#include "player/settings/perspective_mixer.h"
#include "player/windows/status_text.h"

// What the main window reads and changes: the organ and the tables it shares with the engine, the
// running engine's hand-over words, the figures of the status line, the mixer and the setter's
// state when the window closes. The window holds no engine state of its own. Main thread only.
namespace sonnarius::windows {

enum class Answer { Yes, No, Cancel };
// The questions' buttons.
inline constexpr const char* kYesLabel = "Ja";
inline constexpr const char* kNoLabel = "Nein";
inline constexpr const char* kCancelLabel = "Abbrechen";

class SetterSession;
class CrescendoSession;
class CombinationsSession;

// A file dialog's question: saving (the folder must exist, an existing file is replaced only
// after asking) or opening (the file must exist).
struct FileChoice {
    bool save = false;
    std::string title;
    std::string defaultPath;  // the name offered, or a path whose folder and name are offered
    std::string folder;       // the folder shown first
    std::string filterName;   // "Sonnarius Setzerprofile (*.json)"
    std::string pattern;      // "*.json"
    std::string extension;    // added to a name typed without one ("json")
};

// The windows' message boxes and file dialogs; tests answer them from a script.
class WindowPrompter {
public:
    virtual ~WindowPrompter() = default;
    virtual void inform(const std::string& caption, const std::string& text) = 0;
    virtual Answer askYesNoCancel(const std::string& caption, const std::string& text) = 0;
    // A refusal (warning icon) or a failure (error icon); a plain box where nothing says otherwise.
    virtual void warn(const std::string& caption, const std::string& text, bool failure) {
        (void)failure;
        inform(caption, text);
    }
    // The path chosen, or empty when the person cancelled.
    virtual std::string chooseFile(const FileChoice&) { return {}; }
    // The program is ending: every box still open is ended as if nobody answered (Cancel), and
    // boxes asked for from now on answer that at once. True while a box is still open, that is
    // until the event that opened it has returned.
    virtual bool dismissOpen() { return false; }
};

// The setter as closing sees it: loaded, with commands still queued, or with changes not saved.
struct SetterCloseState {
    bool loaded = false;
    bool commandsQueued = false;
    bool unsaved = false;
    std::function<bool()> save;  // saves interactively; false when that failed or was cancelled
    std::function<void()> discard;  // the person answered "No": the stored profile stays as it was
};

// Inverts a switch state byte (0 off, anything else on) in one atomic step.
inline void invertSwitchByte(std::atomic<std::uint8_t>& state) {
    std::uint8_t old = state.load(std::memory_order_relaxed);
    while (!state.compare_exchange_weak(old, old != 0 ? 0 : 1, std::memory_order_acq_rel)) {
    }
}

class MainWindowModel {
public:
    virtual ~MainWindowModel() = default;

    // Fixed for the run: the organ (null until loaded), the shared tables, the tremulant buttons'
    // captions and the perspectives' display names (at most three).
    virtual const organ::Organ* organ() const = 0;
    virtual program::RegisterTables& tables() = 0;
    virtual std::vector<std::string> tremulantNames() const = 0;
    virtual std::vector<std::string> perspectiveNames() const = 0;

    // The drawn state of register (stop or coupler) i, and its inversion by one atomic exchange.
    virtual bool registerOn(std::size_t index) = 0;
    virtual void toggleRegister(std::size_t index) = 0;

    // The running engine's side; without an engine the reads are empty and the writes kept.
    virtual std::uint64_t activeTremulantMask() = 0;
    virtual void pressTremulant(std::int32_t index) = 0;  // taken by the engine's next block
    virtual std::int32_t exchangeMouseKey(std::int32_t word) = 0;
    virtual std::int32_t mouseKey() = 0;
    // Whether the engine holds key `note` of manual `manualId`, whatever holds it (what its
    // keyboards show).
    virtual bool keyDown(std::int32_t manualId, std::int32_t note) = 0;
    // The status figures while an engine runs; none while loading (posted texts show then).
    virtual std::optional<StatusFigures> statusFigures() = 0;
    // The start-up failure text, once the start log has one.
    virtual std::optional<std::string> startupFailure() = 0;
    // The engine-side duties of the 60 ms timer.
    virtual void timerDuties() = 0;

    // The mixer's values (level dB at 2r, delay ms at 2r + 1), handed to the engine on change.
    virtual settings::MixerValues& mixerValues() = 0;
    virtual void applyMixer() = 0;
    virtual void saveMixer() = 0;

    virtual SetterCloseState setterState() = 0;
    // The organ's tuning and voicing settings the tuning window edits (null: none, the button is off).
    virtual settings::OrganSettings* organSettings() { return nullptr; }
    // The setter window's side of the run's setter, once the setter exists (null before, and in
    // a run without one).
    virtual SetterSession* setterSession() { return nullptr; }
    // The crescendo and combinations windows' sides of the run's aids, once they exist (null before,
    // and in a run without them); whether the organ defines a crescendo (its button is shown).
    // Whether the organ is still being loaded with a logic file (logicjson=): its setter is made from
    // that file once the load is done.
    virtual bool loadingLogic() { return false; }
    virtual CrescendoSession* crescendoSession() { return nullptr; }
    virtual CombinationsSession* combinationsSession() { return nullptr; }
    virtual bool crescendoDefined() { return false; }
    // The close sequence's questions of the combinations and crescendo windows, in this order after
    // the voicing window's and before the setter's: each may ask to save and returns false to keep
    // the window open.
    virtual bool confirmCombinationsDiscard() { return true; }
    virtual bool confirmCrescendoDiscard() { return true; }
    // Whether the run has ended by itself (its schedule, a failure, a signal): the window closes.
    virtual bool runEnded() = 0;
    // The window is gone: the run ends and the mouse key is released.
    virtual void windowClosed() = 0;
};

}  // namespace sonnarius::windows
