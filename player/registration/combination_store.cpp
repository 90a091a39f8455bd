/*
 * Works out where each stored combination lies in the two flat arrays of a store. MemberList
 * resolves one list of names, BankLayout turns a target number into a member list and a word
 * offset, and CombinationStore allocates its atomics in the sizes the layout gives. The
 * constructor's totals and wordOffset() must keep to one order of targets: sequence steps,
 * generals, then divisionals manual by manual.
 */
#include "player/registration/combination_store.h"

#include <algorithm>
#include <numeric>

namespace sonnarius::registration {

// The word count rounds up: 64 names need one word, 65 need two.
MemberList::MemberList(std::vector<std::string> memberNames, std::vector<std::uint32_t> memberProperties)
    : names(std::move(memberNames)), properties(std::move(memberProperties)), words((names.size() + 63) / 64) {
    nameOrder.resize(names.size());
    std::iota(nameOrder.begin(), nameOrder.end(), 0u);
    std::sort(nameOrder.begin(), nameOrder.end(), [this](std::uint32_t a, std::uint32_t b) { return names[a] < names[b]; });
    // A repeated name keeps its first position, since emplace does not overwrite.
    for (std::uint32_t i = 0; i < names.size(); ++i) positionOf.emplace(names[i], i);
}

BankLayout::BankLayout(std::string organId, std::int64_t sequenceSlots, std::int32_t generals,
                       std::int32_t divisionalsPerManual, std::vector<MemberList> lists,
                       std::vector<std::int32_t> divisionalManuals)
    : organId_(std::move(organId)),
      sequenceSlots_(sequenceSlots),
      generals_(generals),
      perManual_(divisionalsPerManual),
      lists_(std::move(lists)),
      manuals_(std::move(divisionalManuals)) {
    const auto slots = static_cast<std::size_t>(sequenceSlots_);
    const auto pistons = static_cast<std::size_t>(perManual_) + 1;
    std::size_t words = slots * 2 * lists_[kMaster].words + (static_cast<std::size_t>(generals_) + 1) * 2 * lists_[kGeneral].words;
    for (std::size_t k = 0; k < manuals_.size(); ++k) {
        // Lists differ in length between manuals, so each start is recorded instead of multiplied
        // out.
        divisionalBase_.push_back(words);
        words += pistons * 2 * lists_[kFirstDivisional + k].words;
    }
    totalWords_ = words;
    targets_ = slots + static_cast<std::size_t>(generals_) + 1 + manuals_.size() * pistons;
    for (const MemberList& list : lists_) longest_ = std::max(longest_, list.names.size());
}

std::int32_t BankLayout::divisionalIndex(std::int32_t manualId) const noexcept {
    // The binary search relies on the manuals being in ascending order.
    const auto it = std::lower_bound(manuals_.begin(), manuals_.end(), manualId);
    return it != manuals_.end() && *it == manualId ? static_cast<std::int32_t>(it - manuals_.begin()) : -1;
}

std::size_t BankLayout::listOf(std::size_t target) const noexcept {
    const auto slots = static_cast<std::size_t>(sequenceSlots_);
    const auto generalEnd = slots + static_cast<std::size_t>(generals_) + 1;
    if (target < slots) return kMaster;
    if (target < generalEnd) return kGeneral;
    return kFirstDivisional + (target - generalEnd) / (static_cast<std::size_t>(perManual_) + 1);
}

std::size_t BankLayout::wordOffset(std::size_t target) const noexcept {
    const auto slots = static_cast<std::size_t>(sequenceSlots_);
    const auto generalEnd = slots + static_cast<std::size_t>(generals_) + 1;
    if (target < slots) return target * 2 * lists_[kMaster].words;
    if (target < generalEnd) return slots * 2 * lists_[kMaster].words + (target - slots) * 2 * lists_[kGeneral].words;
    const auto pistons = static_cast<std::size_t>(perManual_) + 1;
    // With 10 slots, 4 generals and 3 divisionals, generalEnd is 15 and a manual spans 4 targets,
    // so target 20 is piston 1 of the manual at k = 1.
    const std::size_t k = (target - generalEnd) / pistons;
    return divisionalBase_[k] + (target - generalEnd - k * pistons) * 2 * lists_[kFirstDivisional + k].words;
}

CombinationStore::CombinationStore(const BankLayout& layout)
    : words_(std::make_unique<std::atomic<std::uint64_t>[]>(layout.totalWords())),
      state_(std::make_unique<std::atomic<std::int32_t>[]>(layout.targetCount())) {
    // Zero would be a valid index into extras(), so each state is set explicitly.
    for (std::size_t t = 0; t < layout.targetCount(); ++t) state_[t].store(kEmpty, std::memory_order_relaxed);
}

}  // namespace sonnarius::registration
