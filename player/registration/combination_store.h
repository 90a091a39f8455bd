#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "player/registration/setter_config.h"

// The setter's stored combinations in a form the engine thread stores into and recalls from
// without allocating: every target (sequence step, general piston, divisional piston) owns two bit
// masks over its member list, one saying which members the combination holds and one their
// values. Names a profile stored beyond the member list ride along in an immutable side table.
namespace sonnarius::registration {

// One member list with what the engine thread needs of it, resolved when the bank is built.
struct MemberList {
    std::vector<std::string> names;
    std::vector<std::uint32_t> properties;  // the logic's digital property index per member
    std::vector<std::uint32_t> nameOrder;   // member positions in ascending byte order of the names
    std::unordered_map<std::string, std::uint32_t> positionOf;  // name -> member position
    std::size_t words = 0;                                      // 64-bit words of one mask

    MemberList() = default;
    MemberList(std::vector<std::string> memberNames, std::vector<std::uint32_t> memberProperties);
};

// The lists and targets of one configuration. Immutable once built; read on any thread.
class BankLayout {
public:
    static constexpr std::size_t kMaster = 0;
    static constexpr std::size_t kGeneral = 1;
    static constexpr std::size_t kMasterCancel = 2;
    static constexpr std::size_t kFirstDivisional = 3;

    BankLayout() = default;
    // `lists` in the order above, one divisional list per entry of `divisionalManuals` (ascending).
    BankLayout(std::string organId, std::int64_t sequenceSlots, std::int32_t generals,
               std::int32_t divisionalsPerManual, std::vector<MemberList> lists,
               std::vector<std::int32_t> divisionalManuals);

    const std::string& organId() const { return organId_; }
    std::int64_t sequenceSlots() const { return sequenceSlots_; }
    std::int32_t generals() const { return generals_; }
    std::int32_t divisionalsPerManual() const { return perManual_; }
    const std::vector<std::int32_t>& divisionalManuals() const { return manuals_; }
    // The divisional's index among divisionalManuals, or -1 when the manual has none.
    std::int32_t divisionalIndex(std::int32_t manualId) const noexcept;
    const MemberList& list(std::size_t index) const { return lists_[index]; }
    std::size_t listCount() const { return lists_.size(); }
    std::size_t longestList() const { return longest_; }

    // Targets: sequence steps 0..slots-1, then general pistons 0..generals (0 unused), then per
    // divisional manual its pistons 0..perManual (0 unused).
    std::size_t targetCount() const { return targets_; }
    std::size_t sequenceTarget(std::int64_t slot) const noexcept { return static_cast<std::size_t>(slot); }
    std::size_t generalTarget(std::int32_t piston) const noexcept {
        return static_cast<std::size_t>(sequenceSlots_) + static_cast<std::size_t>(piston);
    }
    std::size_t divisionalTarget(std::size_t divisional, std::int32_t piston) const noexcept {
        return static_cast<std::size_t>(sequenceSlots_) + static_cast<std::size_t>(generals_) + 1 +
               divisional * (static_cast<std::size_t>(perManual_) + 1) + static_cast<std::size_t>(piston);
    }
    // The member list of a target, and where its masks lie: holds at `offset`, values at offset + words.
    std::size_t listOf(std::size_t target) const noexcept;
    std::size_t wordOffset(std::size_t target) const noexcept;
    std::size_t totalWords() const { return totalWords_; }

private:
    std::string organId_;
    std::int64_t sequenceSlots_ = 0;
    std::int32_t generals_ = 0;
    std::int32_t perManual_ = 0;
    std::vector<MemberList> lists_;
    std::vector<std::int32_t> manuals_;
    std::vector<std::size_t> divisionalBase_;  // first word of each divisional manual's pistons
    std::size_t targets_ = 0;
    std::size_t totalWords_ = 0;
    std::size_t longest_ = 0;
};

// A stored combination's names outside its member list, ascending by name.
using ExtraStates = std::vector<std::pair<std::string, bool>>;

// The contents of every target. The engine thread writes the atomics of the current store; other
// threads copy them under the bank's sequence counter (BankSnapshot).
class CombinationStore {
public:
    static constexpr std::int32_t kEmpty = -2;     // never stored
    static constexpr std::int32_t kNoExtras = -1;  // stored, every name a member

    explicit CombinationStore(const BankLayout& layout);

    std::atomic<std::uint64_t>* words() { return words_.get(); }
    const std::atomic<std::uint64_t>* words() const { return words_.get(); }
    // kEmpty, kNoExtras, or the index of the target's entry in extras().
    std::atomic<std::int32_t>& state(std::size_t target) { return state_[target]; }
    const std::atomic<std::int32_t>& state(std::size_t target) const { return state_[target]; }
    // Filled before the store is handed to the engine; never changed afterwards.
    std::vector<ExtraStates>& extras() { return extras_; }
    const std::vector<ExtraStates>& extras() const { return extras_; }

private:
    std::unique_ptr<std::atomic<std::uint64_t>[]> words_;
    std::unique_ptr<std::atomic<std::int32_t>[]> state_;
    std::vector<ExtraStates> extras_;
};

// A plain copy of a store and the sequence step the profile names.
struct BankSnapshot {
    std::vector<std::uint64_t> words;
    std::vector<std::int32_t> state;
    std::vector<ExtraStates> extras;
    std::int64_t step = 0;
};

// A profile read against a layout, ready to replace the stored combinations in one step; or the
// reason it was refused.
struct PreparedProfile {
    std::unique_ptr<CombinationStore> store;  // null when refused
    std::int64_t step = 0;
    std::string error;
};

// The profile text of a snapshot: one line of JSON in the fixed key order.
std::string writeProfileText(const BankLayout& layout, const BankSnapshot& snapshot);

// Reads a profile text against a layout (any thread). Without `skipped`, all or nothing: a refused
// text gives a PreparedProfile without store and with the message. With it, what fits is kept: an
// entry whose slot, piston, manual or states the layout refuses is left out and described there
// ("general piston 11: Invalid profile index"), a step beyond the sequence becomes 0; faults of
// the document itself (its JSON, format, version, organ, arrays) still refuse it whole.
PreparedProfile prepareProfile(const BankLayout& layout, const std::string& text,
                               std::vector<std::string>* skipped = nullptr);

}  // namespace sonnarius::registration
