#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "player/logic/deferred_log.h"
#include "player/logic/direct_routing.h"
#include "player/logic/logic_clock.h"
#include "player/logic/logic_runtime.h"
#include "player/logic/pipe_request_matrix.h"
#include "player/logic/registration_seams.h"
#include "player/logic/voice_seams.h"

namespace sonnarius::logic {

inline constexpr std::size_t kMidiChannels = 16;
inline constexpr std::size_t kKeyTableCells = kKeyColumns * kMidiChannels;  // (note - 36) * 16 + channel

// What holds keys down. The MIDI key table and the playback counters are written by the block
// callback itself before it commits; the on-screen keyboard by the window thread.
struct KeySources {
    std::array<std::uint8_t, kKeyTableCells> midiKeys{};
    std::array<std::uint16_t, kKeyTableCells> playbackCounts{};
    std::array<std::int32_t, kMidiChannels> channelMap{};  // manual id per channel, 0 = none
    std::atomic<std::int32_t> onScreenManual{0};
    std::array<std::atomic<std::uint8_t>, kKeyColumns> onScreenKeys{};
};

// One switch state byte per stop and coupler, in switch-list order; the register panel toggles
// them by atomic exchange.
using SwitchStateBytes = std::vector<std::atomic<std::uint8_t>>;

// A pipe binding resolved to a loaded rank row and a key column, or (-1, -1).
struct ResolvedPipe {
    std::int32_t row = -1;
    std::int32_t column = -1;
    bool operator==(const ResolvedPipe&) const = default;
};

// A noise trigger bound to a switch property.
struct NoiseControlBinding {
    std::string path;
    NoiseTriggerKey key;
};

// "stop_<id>.selected" for every stop and "coupler_<id>.selected" for every coupler of the table,
// every byte of the id outside A-Z, a-z, 0-9 and '_' becoming '_'. Two ids that come out alike
// would tie two switches to one property: that fails with a message naming both.
std::vector<std::string> buildSwitchPaths(const DirectRoutingTable& routing);

// "manual_<m>_key_<k>.down".
std::string keyPropertyPath(std::int32_t manualId, std::int32_t key);

// Each binding's rank id (an optional '-' and decimal digits in the 32-bit range) looked up among
// the loaded rank rows, and its note as a key column 0..60; (-1, -1) when any of that fails.
std::vector<ResolvedPipe> resolvePipeBindings(const std::vector<PipeBinding>& bindings,
                                              const std::map<std::int32_t, std::int32_t>& rankRows);

// Momentary press of sampled tremulant i: its "pressed" property goes true and false at one
// logic time. False for an index past the list (or 64) or a property the logic lacks.
bool pressTremulantSwitch(const std::vector<std::string>& pressedPaths, LogicRuntime& runtime, std::size_t index,
                          std::uint64_t timeUs);

struct BridgeContext {
    LogicRuntime* runtime = nullptr;  // null: direct routing through the organ's stops
    LogicClock* clock = nullptr;
    const DirectRoutingTable* routing = nullptr;
    KeySources* keys = nullptr;
    SwitchStateBytes* switchStates = nullptr;
    PipeRequestMatrix* matrix = nullptr;
    const std::atomic<std::int32_t>* transpose = nullptr;  // the engine's transposition
    std::vector<ResolvedPipe> resolvedPipes;               // per runtime pipe binding
    RegistrationHooks* hooks = nullptr;
    NoiseEvents* noise = nullptr;
    std::vector<NoiseControlBinding> noiseBindings;
    DeferredLog* log = nullptr;  // refused commands and failed transactions
    NoteStartProfile* profile = nullptr;
    // "tremulant_<id>.pressed" of every sampled tremulant, in button order.
    std::vector<std::string> tremulantPressedPaths;
};

// One designer link property command.
struct LivePropertyCommand {
    std::string_view path;
    bool analog = false;
    double value = 0.0;
};

// What the rest of the block callback hands to the bridge's per-block steps. The defaults are
// those of a player without the harness, designer link, setter, combinations or windows.
class BlockLogicSources {
public:
    virtual ~BlockLogicSources() = default;
    // The reference harness may press and release keys through keyEvent; true asks for a commit.
    virtual bool runHarness(LogicRuntime& /*runtime*/, std::uint64_t /*timeUs*/) { return false; }
    // The next designer link property command; false when none waits. Called at most 128 times.
    virtual bool popLiveCommand(LivePropertyCommand& /*out*/) { return false; }
    virtual void publishLogicTime(std::uint64_t /*timeUs*/) {}
    // Queued setter commands and the crescendo commands behind them; true when any ran.
    virtual bool runSetterCommands(LogicRuntime& /*runtime*/, std::uint64_t /*timeUs*/) { return false; }
    // Historical combination commands; true when any ran.
    virtual bool runCombinationCommands(LogicRuntime& /*runtime*/, std::uint64_t /*timeUs*/) { return false; }
    // The pressed tremulant button's index, taken by exchange with -1.
    virtual std::int32_t takeTremulantPress() { return -1; }
    virtual bool takeAllKeysOff() { return false; }
    // A changed on-screen key: its manual and note (a note outside 36..96 when none is down).
    virtual bool takeOnScreenKeyChange(std::int32_t& /*manualId*/, std::int32_t& /*note*/) { return false; }
};

// No digital property: a write to it refuses its batch, a read of it fails.
inline constexpr std::uint32_t kNoProperty = 0xFFFFFFFFu;

// Connects held keys and switch states with the pipes that sound, on the engine thread. Nothing
// here raises, allocates after construction or blocks: a failed transaction posts its message to
// the deferred log, counts itself and returns false, and the block goes on.
class LogicBridge {
public:
    explicit LogicBridge(BridgeContext context);

    bool commit();
    bool advance();
    // The key noise step: each key's held state (or, when no source holds it, the logic's) to the
    // noise engine. The last step of every commit, once the logic has the commit's keys.
    void refreshHeldKeys();
    void applyPipeChange(std::int32_t row, std::int32_t column, bool on);
    bool applyLiveCommand(std::string_view path, bool analog, double value);
    void syncSwitchNoise();

    // Block helpers of the caller's per-block order.
    // A MIDI key event: sets its cell of the key table and commits.
    bool midiKey(std::int32_t channel, std::int32_t note, bool down);
    // All keys off: clears the MIDI key table row by row, committing after each row.
    bool allKeysOff();
    // The on-screen key moved: releases the old key (a commit), switches the on-screen manual and
    // presses the new key (another commit); a note outside 36..96 presses nothing.
    bool moveOnScreenKey(std::int32_t manualId, std::int32_t note);
    // Steps 1 to 6 of the block callback's logic work, in their order (MIDI events follow, one
    // midiKey per event at its offset). Whatever a step raises is caught here, logged and counted.
    bool runBlockSteps(BlockLogicSources& sources);

    bool logicMode() const { return context_.runtime != nullptr; }
    const std::vector<std::string>& switchPaths() const { return switchPaths_; }
    std::uint64_t failures() const { return failures_.load(std::memory_order_relaxed); }
    bool held(std::size_t manualIndex, std::int32_t key) const;
    // Any thread: whether key `note` of manual `manualId` was held at the end of the last block's
    // steps, whatever holds it: the MIDI input, a piece played (midibench=, a load test's series),
    // the on-screen keyboard, or the logic itself (the design link, the reference harness). What
    // the windows' keyboards show; false for a manual or key the organ lacks.
    bool shownKeyDown(std::int32_t manualId, std::int32_t note) const;

private:
    bool fail(std::string_view message, std::string_view detail = {});
    template <typename Step>
    bool guarded(Step&& step);
    bool commitNow();
    bool advanceNow();
    bool liveCommandNow(std::string_view path, bool analog, double value);
    bool blockStepsNow(BlockLogicSources& sources);
    bool commitLogic();
    bool commitDirect();
    bool rereadSwitchesFromLogic();
    void drainPipeEvents();
    // Whether a source holds the key, or, when none does, the logic.
    bool heldOrInLogic(std::size_t manualIndex, std::int32_t key) const;
    // Once a block: every key's state for shownKeyDown.
    void publishShownKeys();
    void noteCrescendoMember(std::size_t switchIndex, bool on);

    BridgeContext context_;
    std::vector<std::string> switchPaths_;
    std::vector<std::int32_t> switchOfDigital_;       // digital property index -> switch or -1
    std::vector<std::vector<std::string>> keyPaths_;  // per manual, per key column
    // The logic's digital property index of every switch, key and noise binding, resolved when
    // the bridge is built so that a commit hashes no path; kNoProperty where the logic lacks it.
    std::vector<std::uint32_t> switchProperty_;
    std::vector<std::array<std::uint32_t, kKeyColumns>> keyProperty_;
    std::vector<std::uint32_t> noiseProperty_;
    std::vector<std::array<std::uint8_t, kKeyColumns>> sentKeys_;
    std::vector<std::uint8_t> switchMirror_;
    std::vector<DigitalAssignment> batch_;
    std::vector<std::pair<std::size_t, std::size_t>> touchedKeys_;  // (manual, column) sent this commit
    // Direct mode.
    std::vector<std::uint8_t> switchCopy_;
    std::vector<ManualKey> routingInputs_;
    std::vector<std::uint8_t> outputRows_;
    std::string hookMessage_;  // the crescendo's failure message, sized at construction
    std::unique_ptr<std::atomic<std::uint8_t>[]> shownKeys_;  // manual index * kKeyColumns + column
    std::atomic<std::uint64_t> failures_{0};
};

}  // namespace sonnarius::logic
