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
#include "player/registration/publish_sequence.h"
#include "player/registration/published_text.h"
#include "player/registration/romantic_definition.h"

namespace sonnarius::logic {
class LogicRuntime;
}

// The historical combinations: a row of triggers, each with a program (the stops and couplers it
// draws), a release back to the hand registration, free programs the player sets. The logic does
// the switching ("romantic_combo_<id>.pressed" selects, "romantic_cancel.pressed" releases); this
// object writes the presses and program edits and keeps the factory and baseline programs.
//
// Threads:
// - `load` once on the audio worker before the engine runs;
// - `processCommand` on the engine thread, where nothing allocates, locks, waits or throws;
// - `postCommand`, `view` and the counters on any other thread; they serialise among themselves on
//   a lock the engine thread never takes.
namespace sonnarius::registration {

struct CombinationCommand {
    enum Kind : std::uint8_t { Press = 0, Release = 1, Toggle = 2, FactoryAll = 3, LoadProfile = 4, FactoryOne = 5 };
    std::uint8_t kind = Press;
    std::int32_t combination = 0;
    std::int32_t member = 0;  // a switch index
    std::shared_ptr<const std::string> payload;  // a profile text (kind 4)
};

namespace romantic {

struct View {
    std::string organId;
    std::string errorText;
    std::string profileText;  // the programs below as a profile
    std::vector<RomanticCombination> combinations;
    std::vector<RomanticSwitch> switches;
    std::vector<std::uint8_t> programs;  // combination-major, one byte per bit
    std::vector<std::uint8_t> selected;  // per combination
    std::int32_t revision = 0;
    bool modified = false;  // the programs differ from those loaded
    // The last profile load the engine processed: its ticket (0: none yet) and result.
    std::uint32_t loadTicket = 0;
    bool loadOk = false;
};

}  // namespace romantic

// Logic time between two refreshes of the published programs and selections (85 ms).
inline constexpr std::uint64_t kRomanticPublishUs = 85000;

class RomanticCombinations {
public:
    static constexpr std::uint32_t kRingSize = 256;
    // Commands one block runs at most: what they record stays within the logic's change list sized
    // at its load, so a burst never allocates on the engine thread; the rest wait for the next block.
    static constexpr std::uint32_t kCommandsPerCall = 16;

    RomanticCombinations();
    RomanticCombinations(const RomanticCombinations&) = delete;
    RomanticCombinations& operator=(const RomanticCombinations&) = delete;

    // Audio worker, once. False with the reason: the definition's errors, "Missing combo entity:
    // <id>", "Missing combination control", "Missing program switch <path>", the logic's "Unknown
    // property: <path>", or a stored profile's error. False with an empty error when the organ has
    // no combinations.
    bool load(const std::string& organText, logic::LogicRuntime& runtime, const std::string& storedProfile,
              std::string& error);

    // Posting threads. False (dropped) before the load or when 256 commands wait. A profile is read
    // against the combinations here, off the engine thread.
    bool postCommand(CombinationCommand command);
    // A profile load: its ticket, or 0 when refused. A load without a text fails on the engine thread
    // with "Cannot load profile". `refused` (when given) gets why the text was not read, empty when
    // it was.
    std::uint32_t postProfileLoad(std::shared_ptr<const std::string> text, std::string* refused = nullptr);

    // Engine thread, once per block: runs the queued commands (at most kCommandsPerCall) and
    // refreshes what is published
    // (after commands, and every 85 ms of logic time). True when at least one command ran; false
    // with an error text when one failed (the commands behind it stay queued).
    bool processCommand(logic::LogicRuntime& runtime, std::uint64_t timeUs, std::string& error);

    // The profile text of a program vector (combination-major).
    std::string writeProfile(const std::vector<std::uint8_t>& programs) const;
    // Loader thread (and tests): checks a profile and writes its programs into the logic as one
    // batch at `timeUs` (not flushed). False with "Romantic: invalid profile or organ", "Romantic:
    // profile programs missing", "Romantic: invalid program value: <path>", "Romantic: profile apply
    // failed" or the parser's message.
    bool readProfile(logic::LogicRuntime& runtime, const std::string& text, std::uint64_t timeUs, std::string& error);

    // Any thread.
    bool active() const { return active_.load(std::memory_order_acquire); }
    std::uint32_t pendingCommands() const { return ring_.pending(); }
    std::size_t combinationCount() const { return definition_.combinations.size(); }
    std::size_t switchCount() const { return definition_.switches.size(); }
    // The published picture; null before a successful load. Not the engine thread.
    std::shared_ptr<const romantic::View> view() const;
    // Whether the programs changed since `load` (as published; a profile load counts): what the
    // player stores when it ends, never a profile it only read.
    bool changedSinceLoad() const {
        return active() && pubRevision_.load(std::memory_order_relaxed) != loadedRevision_;
    }
    // "romantic_program_<id>_<entity>.active" of combination c and switch s.
    const std::string& programSwitchPath(std::size_t combination, std::size_t sw) const {
        return programPaths_[combination * switchCount() + sw];
    }

private:
    struct Slot : CommandSlot {
        std::int32_t combination = 0;
        std::int32_t member = 0;
        std::vector<std::uint8_t> programs;  // a read profile's programs
    };

    // Every value that is not `ok` is stored as the path of the failing switch in `failed`.
    bool readPrograms(const logic::LogicRuntime& runtime, std::vector<std::uint8_t>& out,
                      std::string_view& failed) const noexcept;
    bool prepareProfile(const std::string& text, std::vector<std::uint8_t>& programs, std::string& error) const;
    bool applyPrograms(logic::LogicRuntime& runtime, const std::vector<std::uint8_t>& wanted, std::size_t first,
                       std::size_t count, std::uint64_t timeUs);
    bool pulse(logic::LogicRuntime& runtime, std::uint32_t index, std::uint64_t timeUs);
    bool runCommand(const Slot& command, logic::LogicRuntime& runtime, std::uint64_t timeUs, std::string& error);
    void publish(const logic::LogicRuntime& runtime, std::string_view error) noexcept;
    std::uint32_t post(const CombinationCommand& command, std::string* refused = nullptr);

    RomanticDefinition definition_;
    std::vector<std::string> programPaths_;
    std::vector<std::string> pressedPaths_;
    std::vector<std::uint32_t> programIndex_;
    std::vector<std::uint32_t> selectedIndex_;
    std::vector<std::uint32_t> pressedIndex_;
    std::uint32_t cancelIndex_ = 0;

    CommandRing<Slot, kRingSize> ring_;
    std::atomic<bool> active_{false};

    // Engine thread (the loader before the engine runs).
    std::vector<std::uint8_t> baseline_;
    std::vector<std::uint8_t> lastSeen_;
    std::vector<std::uint8_t> scratch_;
    std::vector<logic::DigitalAssignment> batch_;
    std::int32_t revision_ = 0;
    std::uint64_t nextPublishUs_ = 0;

    // Published between two steps of the sequence counter.
    PublishSequence sequence_;
    std::unique_ptr<std::atomic<std::uint8_t>[]> pubPrograms_;
    std::unique_ptr<std::atomic<std::uint8_t>[]> pubSelected_;
    std::atomic<std::int32_t> pubRevision_{0};
    std::int32_t loadedRevision_ = 0;  // as published by load, before active_ publishes it
    std::atomic<bool> pubModified_{false};
    std::atomic<std::uint64_t> pubLoad_{0};  // the ring's last load (packLoadResult)
    PublishedText pubError_;

    // Posting and reading side.
    mutable Mutex control_;
    mutable std::shared_ptr<const romantic::View> cached_;
    mutable std::uint32_t cachedSequence_ = 0;
};

}  // namespace sonnarius::registration
