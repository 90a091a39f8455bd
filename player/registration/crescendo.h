#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/mutex.h"
#include "player/logic/digital_engine.h"
#include "player/registration/aid_command_ring.h"
#include "player/registration/crescendo_definition.h"
#include "player/registration/publish_sequence.h"
#include "player/registration/published_text.h"

namespace sonnarius::logic {
class LogicRuntime;
}

// The crescendo pedal: one analog logic property (the position, 0 to 1) switches a list of stops
// and couplers on stage by stage while it rises and off again while it falls. It works only through
// the logic: every member's "<entity>.crescendo_active" and, in the visible mode, its selection.
//
// Threads:
// - `load` once on the audio worker before the engine runs;
// - `processCommand`, `memberTurnedOn`/`memberTurnedOff` and the state's engine calls on the engine
//   thread, where nothing allocates, locks, waits or throws;
// - `postCommand`, `view` and the counters on any other thread (the window, the entry's shutdown
//   save); they serialise among themselves on a lock the engine thread never takes.
namespace sonnarius::registration {

struct CrescendoCommand {
    enum Kind : std::uint8_t { SetCell = 0, OrganDefaults = 1, SetPosition = 2, SetEnable = 3, MarkCancelled = 4, LoadProfile = 5 };
    std::uint8_t kind = SetCell;
    std::int32_t member = 0;
    std::int32_t stage = 0;
    double value = 0.0;  // the position, 0..1
    bool flag = false;   // the wanted enable state
    std::shared_ptr<const std::string> payload;  // a selection path (kind 4) or a profile text (kind 5)
};

namespace crescendo {

// What the windows show: one consistent, immutable picture of the crescendo.
struct View {
    std::string organId;
    std::string mode;
    std::int32_t steps = 0;
    std::int32_t stage = 0;
    bool enabled = false;
    double position = 0.0;
    std::int32_t revision = 0;
    std::vector<CrescendoMember> members;
    std::string profileText;
    std::string errorText;  // empty when the last step succeeded
    // The last profile load the engine processed: the ticket its post returned (0: none yet) and
    // whether the profile was taken. A window completes a pending load on its own ticket only.
    std::uint32_t loadTicket = 0;
    bool loadOk = false;
};

}  // namespace crescendo

// The profile text of one crescendo: organ id, steps and every member's stage, one line of JSON.
std::string writeCrescendoProfile(const std::string& organId, std::int32_t steps,
                                  const std::vector<CrescendoMember>& members);

// The engine-side state of a bound crescendo. Tests drive it directly over a logic runtime.
class CrescendoState {
public:
    // Loader thread: checks the definition against the logic and resolves its properties. False with
    // "Unsupported or missing crescendo definition", "Duplicate crescendo member <path>", "Missing
    // writable crescendo property: <path>", "Visible crescendo needs writable selected property:
    // <path>" or "Crescendo controls missing: <position> / <enable>"; a path the logic lacks throws
    // its "Unknown property: " error. Sizes every scratch buffer.
    bool bind(const CrescendoDefinition& definition, const logic::LogicRuntime& runtime, std::string& error);

    // Engine thread: follows the position with hysteresis and writes what changed as one batch at
    // `timeUs` (not flushed). False with "Crescendo inputs disappeared", "Missing selected state:
    // <path>", "Missing crescendo path <path>" or "Failed to apply crescendo properties".
    bool applyPosition(logic::LogicRuntime& runtime, std::uint64_t timeUs, std::string& error);
    // Engine thread: another source switched a member's selection off (it stays off until the
    // crescendo falls below its stage) or on (the crescendo will not switch it off).
    void noteMemberOff(std::string_view selectedPath) noexcept;
    void noteMemberOn(std::string_view selectedPath) noexcept;
    void noteMemberOff(std::size_t member) noexcept;
    void noteMemberOn(std::size_t member) noexcept;

    // Any thread that owns the state (the loader; tests).
    std::string writeProfile() const;
    // Checks a profile text and takes its stages. False with "Wrong organ or unsupported crescendo
    // profile", "Crescendo step count differs", "Missing thresholds", "Invalid stage for <path>" or
    // the parser's message; the state is then unchanged.
    bool readProfile(const std::string& text, std::string& error);
    // The same in two halves, so that the engine thread only takes stages a posting thread read:
    // `stages` gets one entry per member (-1: keep the current stage).
    bool prepareProfile(const std::string& text, std::vector<std::int32_t>& stages, std::string& error) const;
    void takeProfile(const std::vector<std::int32_t>& stages) noexcept;

    // Engine thread: the commands' edits. False for a cell outside the grid.
    bool setCell(std::int32_t member, std::int32_t stage) noexcept;
    void restoreOrganDefaults() noexcept;

    const CrescendoDefinition& current() const { return current_; }
    std::int32_t stage() const { return stage_; }
    double position() const { return position_; }
    bool enabled() const { return enabled_; }
    std::int32_t revision() const { return revision_; }
    bool dirty() const { return dirty_; }
    bool cancelled(std::size_t member) const { return cancelled_[member] != 0; }
    bool owned(std::size_t member) const { return owned_[member] != 0; }
    bool visible() const { return visible_; }
    std::uint32_t positionIndex() const { return positionIndex_; }
    std::uint32_t enableIndex() const { return enableIndex_; }
    std::uint32_t selectedIndex(std::size_t member) const { return selectedIndex_[member]; }
    // Reads position and enable (inverted when configured); false when either cannot be read.
    bool readInputs(const logic::LogicRuntime& runtime, double& position, bool& enabled) const noexcept;

private:
    std::int32_t memberOf(std::string_view selectedPath) const noexcept;

    CrescendoDefinition current_;
    std::vector<std::int32_t> organDefault_;  // the stages at binding, by member
    std::vector<std::uint8_t> cancelled_;
    std::vector<std::uint8_t> owned_;
    std::vector<std::uint32_t> crescendoIndex_;
    std::vector<std::uint32_t> selectedIndex_;
    std::vector<logic::DigitalAssignment> batch_;  // room for two writes per member
    std::uint32_t positionIndex_ = 0;
    std::uint32_t enableIndex_ = 0;
    bool visible_ = false;
    std::int32_t stage_ = 0;
    double position_ = 0.0;
    bool enabled_ = true;
    std::int32_t revision_ = 0;
    bool dirty_ = true;
    std::int32_t lastAppliedStage_ = -1;
    bool lastAppliedEnabled_ = false;
};

class Crescendo {
public:
    static constexpr std::uint32_t kRingSize = 256;
    // Commands one call runs at most: what they record stays within the logic's change list sized at
    // its load, so a burst never allocates on the engine thread; the rest wait for the next block.
    static constexpr std::uint32_t kCommandsPerCall = 16;

    Crescendo();
    Crescendo(const Crescendo&) = delete;
    Crescendo& operator=(const Crescendo&) = delete;

    // Audio worker, once: reads the definition (its errors propagate as exceptions), binds it,
    // takes the stored profile (when not empty), applies the position at the logic's time and
    // publishes. False with the reason; false with an empty error when the crescendo is disabled.
    bool load(const std::string& organText, logic::LogicRuntime& runtime, const std::string& storedProfile,
              std::string& error);

    // Posting threads. False (the command dropped) when not active or 256 commands wait. A profile
    // (kind 5) is read against the crescendo here, off the engine thread; one without a text fails
    // on the engine thread with "Cannot load profile".
    bool postCommand(CrescendoCommand command);
    // A profile load; its ticket (what the view's load ticket reports once the engine ran it), or 0
    // when refused. `refused` (when given) gets why the text was not read, empty when it was: the
    // load then fails on the engine thread with that reason.
    std::uint32_t postProfileLoad(std::shared_ptr<const std::string> text, std::string* refused = nullptr);

    // Engine thread: runs the queued commands (at most kCommandsPerCall), follows the inputs and
    // applies. False with the error text (the commands behind a failing one stay queued). True at
    // once while not active.
    bool processCommand(logic::LogicRuntime& runtime, std::uint64_t timeUs, std::string& error);
    void memberTurnedOn(std::string_view selectedPath) noexcept;
    void memberTurnedOff(std::string_view selectedPath) noexcept;

    // Engine thread, for the block's step after the setter: the members' selections, to compare
    // before and after the setter ran (no allocation: the buffer is sized at load).
    void readSelections(const logic::LogicRuntime& runtime) noexcept;
    // Notes every member whose selection differs from what readSelections saw.
    void noteSelectionChanges(const logic::LogicRuntime& runtime) noexcept;

    // Any thread.
    bool active() const { return active_.load(std::memory_order_acquire); }
    bool visibleMode() const { return visible_.load(std::memory_order_acquire); }
    std::uint32_t pendingCommands() const { return ring_.pending(); }
    std::int32_t steps() const { return steps_; }
    // The published picture; null before a successful load. Not the engine thread.
    std::shared_ptr<const crescendo::View> view() const;
    // Whether the stages changed since `load` (a cell, the organ's defaults, a profile load): what
    // the player stores when it ends, never a profile it only read.
    bool changedSinceLoad() const {
        return active() && pubRevision_.load(std::memory_order_relaxed) != loadedRevision_;
    }

    // Loader thread (and tests): the engine-side state.
    const CrescendoState& state() const { return state_; }

private:
    struct Slot : CommandSlot {
        std::int32_t member = 0;
        std::int32_t stage = 0;
        double value = 0.0;
        bool flag = false;
        std::vector<std::int32_t> stages;  // a profile's stages (kind 5), -1: keep
    };

    std::uint32_t post(const CrescendoCommand& command, std::string* refused = nullptr);
    bool runCommand(const Slot& command, logic::LogicRuntime& runtime, std::uint64_t timeUs, std::string& error);
    void publish(std::string_view error) noexcept;

    CommandRing<Slot, kRingSize> ring_;
    std::atomic<bool> active_{false};
    std::atomic<bool> visible_{false};
    std::int32_t steps_ = 0;
    CrescendoState state_;

    // Engine thread.
    std::vector<std::uint8_t> seen_;     // selections before the setter ran
    std::string scratchError_;           // capacity reserved at load

    // Published: written by the engine between two steps of the sequence counter.
    PublishSequence sequence_;
    std::atomic<std::int32_t> pubStage_{0};
    std::atomic<bool> pubEnabled_{false};
    std::atomic<double> pubPosition_{0.0};
    std::atomic<std::int32_t> pubRevision_{0};
    std::int32_t loadedRevision_ = 0;  // as published by load, before active_ publishes it
    std::unique_ptr<std::atomic<std::int32_t>[]> pubStages_;
    std::atomic<std::uint64_t> pubLoad_{0};  // the ring's last load (packLoadResult)
    PublishedText pubError_;

    // Posting and reading side.
    mutable Mutex control_;
    mutable std::shared_ptr<const crescendo::View> cached_;
    mutable std::uint32_t cachedSequence_ = 0;
};

}  // namespace sonnarius::registration
