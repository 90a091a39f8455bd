#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "player/registration/aid_command_ring.h"
#include "player/registration/combination_store.h"
#include "player/registration/published_text.h"
#include "player/registration/setter_bank.h"
#include "player/registration/setter_config.h"
#include "player/registration/setter_logic.h"

// The setter: the combination action of the player. Commands arrive through a ring of 64 that a
// window (or a tool's script) fills and the engine thread drains once per block; every registration
// is a set of digital logic properties, stored and recalled by the bank. Lit pistons say which
// stored combination is still in force. What a window shows is published without locks: counters,
// positions and lit pistons as atomics, the status text in preallocated storage, and the profile
// text made on the reading side from a consistent copy of the bank.
//
// Threads:
// - `load` once on the audio worker before the engine runs;
// - `drainCommands` and `refreshActivePistons` on the engine thread, where nothing allocates,
//   locks, waits or throws;
// - posting and the readers on any other thread (the window, the entry's shutdown save, a tool);
//   they serialise among themselves on a lock the engine thread never takes.
namespace sonnarius::registration {

struct SetterCommand {
    enum Kind : std::uint8_t { Step = 0, FinalDigit = 1, General = 2, Divisional = 3, MasterCancel = 4, LoadProfile = 5 };
    std::uint8_t kind = Step;
    std::int32_t value = 0;     // step delta (0: go to step 0), final digit 0..10 or piston number
    std::int32_t manualId = 0;  // the divisional's manual
    bool store = false;         // SET: store instead of recall (kinds 0 to 3)
    std::shared_ptr<const std::string> payload;  // the profile text of a load
};

class Setter {
public:
    static constexpr std::uint32_t kRingSize = 64;
    static constexpr std::int32_t kLitManuals = 128;

    Setter();
    ~Setter();
    Setter(const Setter&) = delete;
    Setter& operator=(const Setter&) = delete;

    // Audio worker, once: builds the bank, reads the profile (when not empty) and publishes the
    // sizes. False with the bank's or the profile reader's message; the setter then stays unloaded.
    bool load(const SetterConfig& config, const SetterLogic& logic, const std::string& profileText, std::string& error);

    // Posting threads. False when the setter is not loaded or 64 commands wait. A load's text is
    // read against the configuration here, off the engine thread; the engine only swaps it in.
    bool postCommand(SetterCommand command);
    // A profile load; its ticket, or 0 when refused. A load without a text fails on the engine
    // thread with "Setter profile missing". `refused` (when given) gets why the text was not read,
    // empty when it was.
    std::uint32_t postProfileLoad(std::shared_ptr<const std::string> text, std::string* refused = nullptr);

    // Engine thread, once per block: runs every waiting command in order (also those posted
    // meanwhile). True when at least one ran.
    bool drainCommands(SetterLogic& logic, std::uint64_t timeUs);
    // Engine thread, after logic changes were applied: unlights every piston one of whose members
    // changed since it was recalled or stored.
    void refreshActivePistons(const SetterLogic& logic);

    // Any thread.
    bool loaded() const { return loaded_.load(std::memory_order_acquire); }
    std::uint32_t pendingCommands() const { return ring_.pending(); }
    std::uint32_t writeIndex() const { return ring_.writeIndex(); }
    std::uint32_t readIndex() const { return ring_.readIndex(); }
    std::uint32_t publishedStep() const { return publishedStep_.load(std::memory_order_relaxed); }
    std::int32_t litSequenceStep() const { return litSequenceStep_.load(std::memory_order_relaxed); }
    std::int32_t litGeneral() const { return litGeneral_.load(std::memory_order_relaxed); }
    // -1 for a manual id outside 0..127.
    std::int32_t litDivisional(std::int32_t manualId) const;
    std::int32_t generalCount() const { return generalCount_.load(std::memory_order_relaxed); }
    std::int32_t divisionalsPerManual() const { return perManual_.load(std::memory_order_relaxed); }
    std::int32_t sequenceSlotCount() const { return slotCount_.load(std::memory_order_relaxed); }
    std::uint32_t changeCounter() const { return changeCounter_.load(std::memory_order_acquire); }
    std::uint32_t profileRevision() const { return profileRevision_.load(std::memory_order_acquire); }
    // Whether the stored combinations or the position changed since `load` (a store, a step, a
    // profile load): what the player stores when it ends, never a profile it only read.
    bool changedSinceLoad() const { return loaded() && profileRevision() != loadedRevision_; }
    // The last profile load the engine ran; a window completes a pending load on its own ticket
    // only. Its revision: the profile revision right after the load, so that stores the engine ran
    // after the load still count as unsaved.
    ProfileLoadResult lastProfileLoad() const { return unpackLoadResult(lastLoad_.load(std::memory_order_acquire)); }
    // The message of the last command when it failed, else empty.
    std::string statusText() const { return status_.read(); }
    // The profile text of the stored combinations as of the last store or profile load; empty
    // before the setter is loaded. Any thread but the engine's.
    std::shared_ptr<const std::string> profileJson() const;

private:
    struct Slot : CommandSlot {
        std::int32_t value = 0;
        std::int32_t manualId = 0;
        bool store = false;
        // A load's prepared profile. The engine swaps it with the bank's contents and leaves what it
        // replaced here: the next post to this slot releases it, off the engine thread.
        PreparedProfile profile;
    };
    // The values of a list's members when its piston lit.
    struct LitSnapshot {
        std::vector<std::uint8_t> values;
    };

    std::uint32_t post(const SetterCommand& command, std::string* refused = nullptr);
    bool processCommand(Slot& slot, SetterLogic& logic, std::uint64_t timeUs);
    bool runSequence(bool store, SetterLogic& logic, std::uint64_t timeUs);
    void publishProfile(bool changed) noexcept;
    void resetState() noexcept;
    void fill(LitSnapshot& snapshot, std::size_t list, const SetterLogic& logic) noexcept;
    bool matches(const LitSnapshot& snapshot, std::size_t list, const SetterLogic& logic) const noexcept;

    CommandRing<Slot, kRingSize> ring_;
    SetterBank bank_;
    std::atomic<bool> loaded_{false};

    std::atomic<std::uint32_t> publishedStep_{0};
    std::atomic<std::int32_t> litSequenceStep_{-1};
    std::atomic<std::int32_t> litGeneral_{-1};
    std::array<std::atomic<std::int32_t>, kLitManuals> litDivisional_;
    std::atomic<std::int32_t> generalCount_{0};
    std::atomic<std::int32_t> perManual_{0};
    std::atomic<std::int32_t> slotCount_{0};
    std::atomic<std::uint32_t> changeCounter_{0};
    std::atomic<std::uint32_t> profileRevision_{0};
    std::uint32_t loadedRevision_ = 0;  // written once by load, before loaded_ publishes it
    std::atomic<std::uint64_t> lastLoad_{0};  // packLoadResult
    PublishedText status_;

    // Engine thread.
    std::string error_;  // capacity reserved at load
    LitSnapshot sequenceSnapshot_;
    LitSnapshot generalSnapshot_;
    std::vector<LitSnapshot> divisionalSnapshots_;  // per divisional manual, in ascending id order

    // Posting and reading side.
    mutable Mutex control_;
    mutable std::shared_ptr<const std::string> profileText_;
    mutable std::uint32_t profileTextRevision_ = 0;
};

}  // namespace sonnarius::registration
