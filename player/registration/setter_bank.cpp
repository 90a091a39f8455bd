#include "player/registration/setter_bank.h"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include "player/registration/bounded_text.h"

namespace sonnarius::registration {

namespace {

constexpr std::int64_t kMaxSequenceSlots = 100000;
constexpr std::uint32_t kMaxPistons = 256;

bool endsWithEffective(const std::string& name) {
    constexpr std::string_view kSuffix = ".effective";
    return name.size() > kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

// The mask of members m .. m + 63 that exist in a list of `count` members.
std::uint64_t memberMask(std::size_t word, std::size_t count) {
    const std::size_t left = count - word * 64;
    return left >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << left) - 1;
}

}  // namespace

std::vector<std::uint32_t> SetterBank::validateMembers(const std::vector<std::string>& members,
                                                       const std::string& label, const SetterLogic& logic) {
    std::vector<std::uint32_t> properties;
    std::unordered_set<std::string> seen;
    for (const std::string& name : members) {
        if (name.empty() || !seen.insert(name).second)
            throw std::runtime_error(label + ": empty or duplicate member: " + name);
        const auto index = logic.find(name);
        if (!index) throw std::runtime_error("Unknown property: " + name);
        if (!logic.writable(*index))
            throw std::runtime_error(label + ": missing or nonwritable digital property: " + name);
        if (endsWithEffective(name))
            throw std::runtime_error(label + ": calculated/effective property not allowed: " + name);
        properties.push_back(*index);
    }
    return properties;
}

bool SetterBank::build(const SetterConfig& config, const SetterLogic& logic, std::string& error) {
    if (config.organId.empty() || config.sequenceSlots < 1 || config.sequenceSlots > kMaxSequenceSlots ||
        static_cast<std::uint32_t>(config.generals) > kMaxPistons ||
        static_cast<std::uint32_t>(config.divisionalsPerManual) > kMaxPistons) {
        error = "Invalid Setter template sizes or organId";
        return false;
    }
    std::vector<MemberList> lists;
    std::vector<std::int32_t> manuals;
    try {
        std::vector<std::uint32_t> master = validateMembers(config.master, "Master", logic);
        std::vector<std::uint32_t> general =
            config.hasGeneralTemplate ? validateMembers(config.general, "General", logic) : master;
        std::vector<std::uint32_t> cancel = validateMembers(config.masterCancel, "Master Cancel", logic);
        lists.emplace_back(config.master, std::move(master));
        lists.emplace_back(config.hasGeneralTemplate ? config.general : config.master, std::move(general));
        lists.emplace_back(config.masterCancel, std::move(cancel));
        for (const auto& [id, members] : config.divisionals) {
            if (id < 0) throw std::runtime_error("Invalid divisional manual ID");
            lists.emplace_back(members, validateMembers(members, "Divisional " + std::to_string(id), logic));
            manuals.push_back(id);
        }
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    BankLayout layout(config.organId, config.sequenceSlots, config.generals, config.divisionalsPerManual,
                      std::move(lists), std::move(manuals));
    auto store = std::make_unique<CombinationStore>(layout);
    std::size_t words = 0;
    for (std::size_t i = 0; i < layout.listCount(); ++i) words = std::max(words, layout.list(i).words);
    values_.assign(words, 0);
    batch_.clear();
    batch_.reserve(layout.longestList());
    layout_ = std::move(layout);
    store_ = std::move(store);
    published_.store(store_.get(), std::memory_order_release);
    profileStep_.store(0, std::memory_order_relaxed);
    position_ = 0;
    configured_ = true;
    error.clear();
    return true;
}

std::int64_t SetterBank::stepSequence(std::int64_t delta) noexcept {
    if (!configured_) return 0;
    const std::int64_t last = layout_.sequenceSlots() - 1;
    // Compared before adding, so no delta can wrap the sum.
    if (delta >= last - position_) {
        position_ = last;
    } else if (delta <= -position_) {
        position_ = 0;
    } else {
        position_ += delta;
    }
    return position_;
}

bool SetterBank::checkPiston(std::int64_t n, std::int64_t count, std::string& error) const {
    if (configured_ && n >= 1 && n <= count) return true;
    char digits[24];
    assignText(error, {"Unknown piston: ", decimalText(n, digits)});
    return false;
}

bool SetterBank::divisionalTarget(std::int32_t manualId, std::int32_t piston, std::size_t& target,
                                  std::string& error) const {
    const std::int32_t k = configured_ ? layout_.divisionalIndex(manualId) : -1;
    if (k < 0) {
        assignText(error, {"Unknown divisional manual"});
        return false;
    }
    if (!checkPiston(piston, layout_.divisionalsPerManual(), error)) return false;
    target = layout_.divisionalTarget(static_cast<std::size_t>(k), piston);
    return true;
}

bool SetterBank::storeSequence(const SetterLogic& logic, std::string& error) {
    if (!configured_) {
        assignText(error, {"Setter not configured"});
        return false;
    }
    return storeCombination(layout_.sequenceTarget(position_), logic, error);
}

bool SetterBank::recallSequence(SetterLogic& logic, std::uint64_t timeUs, std::string& error) {
    if (!configured_) {
        assignText(error, {"Setter not configured"});
        return false;
    }
    return applyCombination(layout_.sequenceTarget(position_), logic, timeUs, error);
}

bool SetterBank::storeGeneral(std::int32_t piston, const SetterLogic& logic, std::string& error) {
    if (!checkPiston(piston, layout_.generals(), error)) return false;
    return storeCombination(layout_.generalTarget(piston), logic, error);
}

bool SetterBank::recallGeneral(std::int32_t piston, SetterLogic& logic, std::uint64_t timeUs, std::string& error) {
    if (!checkPiston(piston, layout_.generals(), error)) return false;
    return applyCombination(layout_.generalTarget(piston), logic, timeUs, error);
}

bool SetterBank::storeDivisional(std::int32_t manualId, std::int32_t piston, const SetterLogic& logic,
                                 std::string& error) {
    std::size_t target = 0;
    return divisionalTarget(manualId, piston, target, error) && storeCombination(target, logic, error);
}

bool SetterBank::recallDivisional(std::int32_t manualId, std::int32_t piston, SetterLogic& logic,
                                  std::uint64_t timeUs, std::string& error) {
    std::size_t target = 0;
    return divisionalTarget(manualId, piston, target, error) && applyCombination(target, logic, timeUs, error);
}

bool SetterBank::storeCombination(std::size_t target, const SetterLogic& logic, std::string& error) {
    if (!configured_) {
        assignText(error, {"Setter not configured"});
        return false;
    }
    const MemberList& list = layout_.list(layout_.listOf(target));
    std::fill(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(list.words), 0);
    // Everything is read before anything is written: a member that cannot be read keeps the
    // target's old combination.
    for (std::size_t m = 0; m < list.names.size(); ++m) {
        bool on = false;
        if (!logic.read(list.properties[m], on)) {
            assignText(error, {"Cannot read ", list.names[m]});
            return false;
        }
        if (on) values_[m / 64] |= std::uint64_t{1} << (m % 64);
    }
    const std::size_t offset = layout_.wordOffset(target);
    std::atomic<std::uint64_t>* words = store_->words();
    beginWrite();
    for (std::size_t w = 0; w < list.words; ++w) {
        words[offset + w].store(memberMask(w, list.names.size()), std::memory_order_release);
        words[offset + list.words + w].store(values_[w], std::memory_order_release);
    }
    store_->state(target).store(CombinationStore::kNoExtras, std::memory_order_release);
    profileStep_.store(position_, std::memory_order_release);
    endWrite();
    error.clear();
    return true;
}

bool SetterBank::applyCombination(std::size_t target, SetterLogic& logic, std::uint64_t timeUs, std::string& error) {
    if (!configured_) {
        assignText(error, {"Setter not configured"});
        return false;
    }
    const MemberList& list = layout_.list(layout_.listOf(target));
    const std::size_t offset = layout_.wordOffset(target);
    const std::atomic<std::uint64_t>* words = store_->words();
    // A never-stored combination switches its members off; a stored one leaves the members it
    // does not hold alone.
    const bool stored = store_->state(target).load(std::memory_order_relaxed) != CombinationStore::kEmpty;
    batch_.clear();
    for (std::size_t m = 0; m < list.names.size(); ++m) {
        const std::uint64_t bit = std::uint64_t{1} << (m % 64);
        bool wanted = false;
        if (stored) {
            if ((words[offset + m / 64].load(std::memory_order_relaxed) & bit) == 0) continue;
            wanted = (words[offset + list.words + m / 64].load(std::memory_order_relaxed) & bit) != 0;
        }
        bool on = false;
        if (!logic.read(list.properties[m], on)) {
            assignText(error, {"Cannot read ", list.names[m]});
            return false;
        }
        if (on != wanted) batch_.push_back({list.properties[m], wanted});
    }
    if (!batch_.empty() && !logic.apply(batch_, timeUs)) {
        assignText(error, {"Setter batch could not be applied"});
        return false;
    }
    error.clear();
    return true;
}

bool SetterBank::applyMasterCancel(SetterLogic& logic, std::uint64_t timeUs, std::string& error) {
    if (!configured_) {
        assignText(error, {"Setter not configured"});
        return false;
    }
    const MemberList& list = layout_.list(BankLayout::kMasterCancel);
    batch_.clear();
    for (std::size_t m = 0; m < list.names.size(); ++m) {
        bool on = false;
        if (!logic.read(list.properties[m], on)) {
            assignText(error, {"Cannot read ", list.names[m]});
            return false;
        }
        if (on) batch_.push_back({list.properties[m], false});
    }
    if (!batch_.empty() && !logic.apply(batch_, timeUs)) {
        assignText(error, {"Master Cancel batch could not be applied"});
        return false;
    }
    error.clear();
    return true;
}

void SetterBank::installProfile(PreparedProfile& profile) noexcept {
    beginWrite();
    store_.swap(profile.store);
    published_.store(store_.get(), std::memory_order_release);
    position_ = profile.step;
    profileStep_.store(profile.step, std::memory_order_release);
    endWrite();
}

bool SetterBank::readProfile(const std::string& text, std::string& error, std::vector<std::string>* skipped) {
    if (!configured_) {
        error = "Setter not configured";
        return false;
    }
    PreparedProfile prepared = prepareProfile(layout_, text, skipped);
    if (prepared.store == nullptr) {
        error = prepared.error;
        return false;
    }
    installProfile(prepared);
    error.clear();
    return true;
}

std::string SetterBank::writeProfile() const {
    if (!configured_) return {};
    BankSnapshot copy = snapshot();
    copy.step = position_;
    return writeProfileText(layout_, copy);
}

// A sequence lock without fences (the thread sanitizer cannot follow those): the odd count is an
// acquiring read-modify-write, so no store of the section moves above it; the section's stores
// release and the readers' loads acquire, so a reader that saw one of them sees the odd count too.
void SetterBank::beginWrite() noexcept { sequence_.fetch_add(1, std::memory_order_acq_rel); }

void SetterBank::endWrite() noexcept { sequence_.fetch_add(1, std::memory_order_release); }

BankSnapshot SetterBank::snapshot() const {
    BankSnapshot copy;
    if (!configured_) return copy;
    copy.words.resize(layout_.totalWords());
    copy.state.resize(layout_.targetCount());
    for (;;) {
        const std::uint32_t before = sequence_.load(std::memory_order_acquire);
        if ((before & 1u) != 0) {
            std::this_thread::yield();
            continue;
        }
        const CombinationStore* store = published_.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < copy.words.size(); ++i)
            copy.words[i] = store->words()[i].load(std::memory_order_acquire);
        for (std::size_t t = 0; t < copy.state.size(); ++t)
            copy.state[t] = store->state(t).load(std::memory_order_acquire);
        copy.step = profileStep_.load(std::memory_order_acquire);
        if (sequence_.load(std::memory_order_relaxed) != before) continue;
        // A store's side table never changes once the store is published.
        copy.extras = store->extras();
        return copy;
    }
}

}  // namespace sonnarius::registration
