/*
 * Runs the setter's commands against a memory bank and tracks which pistons are lit. Other threads
 * post commands into a ring under a lock, where profile texts are also parsed; the engine thread
 * drains them, lets the bank store or recall through the logic, then publishes the outcome. A
 * successful store or recall also snapshots the members it covers, and a piston stays lit only
 * while the logic still matches that snapshot. The load has to succeed first, since it sizes the
 * buffers the engine thread later writes in place.
 */
#include "player/registration/setter.h"

#include <algorithm>

#include "common/realtime.h"

namespace sonnarius::registration {

namespace {

constexpr std::size_t kMinMessageCapacity = 256;
constexpr std::size_t kMessageHeadroom = 64;  // beside the longest member name

}  // namespace

namespace {

constexpr CommandRingRules kSetterRing{SetterCommand::LoadProfile, ~std::uint32_t{0}, "Setter profile missing"};

}  // namespace

Setter::Setter() : ring_(kSetterRing) {
    // -1 means that no piston of the manual is lit; 0 and above are piston values.
    for (auto& lit : litDivisional_) lit.store(-1, std::memory_order_relaxed);
}

Setter::~Setter() = default;

bool Setter::load(const SetterConfig& config, const SetterLogic& logic, const std::string& profileText,
                  std::string& error) {
    if (loaded()) {
        error = "Setter already loaded";
        return false;
    }
    // The bank is built before the profile is read into it. If either step fails, loaded_ stays
    // false, so posting and draining keep refusing.
    if (!bank_.build(config, logic, error)) return false;
    resetState();
    if (!profileText.empty() && !bank_.readProfile(profileText, error)) return false;
    const BankLayout& layout = bank_.layout();
    // Every message the engine thread writes fits this: it never grows the text there.
    std::size_t longest = 0;
    for (std::size_t i = 0; i < layout.listCount(); ++i)
        for (const std::string& name : layout.list(i).names) longest = std::max(longest, name.size());
    // A longest name of 300 characters reserves 364; one of 100 would need only 164 and gets the
    // minimum of 256.
    error_.reserve(std::max(kMinMessageCapacity, longest + kMessageHeadroom));
    status_.reserve(error_.capacity());
    // fill and matches index these vectors by member without a size check, so each must be as long
    // as its list before the first command runs.
    sequenceSnapshot_.values.assign(layout.list(BankLayout::kMaster).names.size(), 0);
    generalSnapshot_.values.assign(layout.list(BankLayout::kGeneral).names.size(), 0);
    divisionalSnapshots_.resize(layout.divisionalManuals().size());
    for (std::size_t k = 0; k < divisionalSnapshots_.size(); ++k)
        divisionalSnapshots_[k].values.assign(layout.list(BankLayout::kFirstDivisional + k).names.size(), 0);
    publishedStep_.store(static_cast<std::uint32_t>(bank_.position()), std::memory_order_relaxed);
    slotCount_.store(static_cast<std::int32_t>(layout.sequenceSlots()), std::memory_order_relaxed);
    generalCount_.store(layout.generals(), std::memory_order_relaxed);
    perManual_.store(layout.divisionalsPerManual(), std::memory_order_relaxed);
    // Taken before loaded_ is set, as the revision that belongs to the freshly loaded state.
    loadedRevision_ = profileRevision_.load(std::memory_order_relaxed);
    // The release store follows the setup above, so a thread that reads the flag as true with
    // acquire also sees the finished layout and sizes.
    loaded_.store(true, std::memory_order_release);
    changeCounter_.fetch_add(1, std::memory_order_release);
    error.clear();
    return true;
}

std::uint32_t Setter::post(const SetterCommand& command, std::string* refused) {
    LockGuard lock(control_);
    if (!loaded()) return 0;
    const auto fill = [&](Slot& slot) {
        slot.profile = PreparedProfile{};  // what the engine left here: released on this thread
        slot.value = command.value;
        slot.manualId = command.manualId;
        slot.store = command.store;
    };
    // Parses on the posting thread, so the engine thread only has to install the result. When
    // parsing yields no store, the reason stays in the slot, and the engine thread reports it as
    // the status.
    const auto prepare = [&](Slot& slot, const std::string& text) {
        slot.profile = prepareProfile(bank_.layout(), text);
        if (slot.profile.store != nullptr) return true;
        slot.error = slot.profile.error;
        return false;
    };
    return ring_.post(command.kind, command.payload, fill, prepare, refused);
}

bool Setter::postCommand(SetterCommand command) { return post(command) != 0; }

std::uint32_t Setter::postProfileLoad(std::shared_ptr<const std::string> text, std::string* refused) {
    SetterCommand command;
    command.kind = SetterCommand::LoadProfile;
    command.payload = std::move(text);
    return post(command, refused);
}

// The result tells whether anything ran, not whether it succeeded: a block with one failed command
// still returns true.
bool Setter::drainCommands(SetterLogic& logic, std::uint64_t timeUs) {
    SONNARIUS_REALTIME_FUNCTION();
    if (!loaded()) return false;
    const auto drained = ring_.drain([&](Slot& slot) {
        processCommand(slot, logic, timeUs);
        return true;  // a failed command is reported in the status; those behind it still run
    });
    return drained.ran > 0;
}

// Expects the bank to be at the wanted position already. The snapshot is filled after the store or
// recall, so it holds what the logic then reads; on failure the lit step and its snapshot stay as
// they were.
bool Setter::runSequence(bool store, SetterLogic& logic, std::uint64_t timeUs) {
    const bool ok = store ? bank_.storeSequence(logic, error_) : bank_.recallSequence(logic, timeUs, error_);
    if (ok) {
        litSequenceStep_.store(static_cast<std::int32_t>(bank_.position()), std::memory_order_relaxed);
        fill(sequenceSnapshot_, BankLayout::kMaster, logic);
    }
    return ok;
}

// Each case leaves its result in ok and, in changed, whether the stored content was meant to
// change. The common tail turns these into status, revision and lit pistons, so a new kind only
// has to set them.
bool Setter::processCommand(Slot& slot, SetterLogic& logic, std::uint64_t timeUs) {
    bool ok = false;
    bool changed = false;
    std::string_view message;
    try {
        switch (slot.kind) {
            case SetterCommand::Step:
                // Values are relative steps, except 0, which asks for the way back to the start:
                // from position 7 it becomes a step of -7.
                bank_.stepSequence(slot.value == 0 ? -bank_.position() : slot.value);
                ok = runSequence(slot.store, logic, timeUs);
                changed = slot.store;
                break;
            case SetterCommand::FinalDigit: {
                // The new position keeps the tens of the current one and takes the digit as units.
                const std::int64_t p = bank_.position();
                // The bank takes a relative step, so the target is converted: at position 47 the
                // digit 3 gives 3 + 40 - 47 = -4, which leads to 43.
                bank_.stepSequence(static_cast<std::int64_t>(slot.value) + 10 * (p / 10) - p);
                ok = runSequence(slot.store, logic, timeUs);
                changed = slot.store;
                break;
            }
            case SetterCommand::General:
                ok = slot.store ? bank_.storeGeneral(slot.value, logic, error_)
                                : bank_.recallGeneral(slot.value, logic, timeUs, error_);
                if (ok) {
                    litGeneral_.store(slot.value, std::memory_order_relaxed);
                    fill(generalSnapshot_, BankLayout::kGeneral, logic);
                }
                changed = slot.store;
                break;
            case SetterCommand::Divisional:
                ok = slot.store ? bank_.storeDivisional(slot.manualId, slot.value, logic, error_)
                                : bank_.recallDivisional(slot.manualId, slot.value, logic, timeUs, error_);
                // The lit array covers only manual ids from 0 to kLitManuals - 1. For other ids
                // the store or recall still counts, but no piston is shown as lit.
                if (ok && slot.manualId >= 0 && slot.manualId < kLitManuals) {
                    const auto k = static_cast<std::size_t>(bank_.layout().divisionalIndex(slot.manualId));
                    litDivisional_[static_cast<std::size_t>(slot.manualId)].store(slot.value, std::memory_order_relaxed);
                    fill(divisionalSnapshots_[k], BankLayout::kFirstDivisional + k, logic);
                }
                changed = slot.store;
                break;
            case SetterCommand::MasterCancel:
                // The lit pistons are left to the refresh below: it unlights what no longer matches.
                ok = bank_.applyMasterCancel(logic, timeUs, error_);
                break;
            case SetterCommand::LoadProfile:
                // The ok flag tells whether the text could be used when it was posted. After an
                // install the pistons go dark, because their snapshots were taken under the
                // replaced profile.
                if (slot.ok) {
                    bank_.installProfile(slot.profile);
                    resetState();
                    ok = true;
                    changed = true;
                } else {
                    message = slot.error;
                }
                break;
            // An unknown kind counts as a success that does nothing, so it still clears the status
            // text.
            default:
                ok = true;
                break;
        }
    } catch (...) {
        // The logic refuses by result, not by raising; should it raise, the block still goes on.
        ok = false;
        message = "Setter command failed";
    }
    if (ok) {
        status_.publish({});
        // The changed flag is used only on this path, so a failed store leaves the profile
        // revision alone.
        publishProfile(changed);
        refreshActivePistons(logic);
    } else {
        // The message may point into the slot, so it is published here while the slot is still
        // held. Without one, the text the bank wrote to error_ is used.
        status_.publish(message.empty() ? std::string_view(error_) : message);
        changeCounter_.fetch_add(1, std::memory_order_release);
    }
    if (slot.kind == SetterCommand::LoadProfile) {
        // Comes after publishProfile, so the revision noted for a successful load already includes
        // that load.
        ring_.noteLoad(slot, ok, profileRevision_.load(std::memory_order_relaxed));
        lastLoad_.store(ring_.lastLoad(), std::memory_order_release);
    }
    return ok;
}

// The counter is raised last with release, so a reader that sees its new value with acquire also
// finds the new position and revision.
void Setter::publishProfile(bool changed) noexcept {
    publishedStep_.store(static_cast<std::uint32_t>(bank_.position()), std::memory_order_relaxed);
    if (changed) profileRevision_.fetch_add(1, std::memory_order_release);
    changeCounter_.fetch_add(1, std::memory_order_release);
}

// The snapshots can keep their old values, because they are compared only while the matching lit
// value is 0 or above.
void Setter::resetState() noexcept {
    litSequenceStep_.store(-1, std::memory_order_relaxed);
    litGeneral_.store(-1, std::memory_order_relaxed);
    for (auto& lit : litDivisional_) lit.store(-1, std::memory_order_relaxed);
}

void Setter::fill(LitSnapshot& snapshot, std::size_t list, const SetterLogic& logic) noexcept {
    const MemberList& members = bank_.layout().list(list);
    for (std::size_t m = 0; m < members.names.size(); ++m) {
        bool on = false;  // a member that cannot be read counts as off
        logic.read(members.properties[m], on);
        snapshot.values[m] = on ? 1 : 0;
    }
}

bool Setter::matches(const LitSnapshot& snapshot, std::size_t list, const SetterLogic& logic) const noexcept {
    const MemberList& members = bank_.layout().list(list);
    for (std::size_t m = 0; m < members.names.size(); ++m) {
        bool on = false;
        // Unlike in fill, an unreadable member is a mismatch here. A piston with such a member
        // therefore goes dark in the refresh at the end of the same command.
        if (!logic.read(members.properties[m], on) || (on ? 1 : 0) != snapshot.values[m]) return false;
    }
    return true;
}

void Setter::refreshActivePistons(const SetterLogic& logic) {
    SONNARIUS_REALTIME_FUNCTION();
    if (!loaded()) return;
    bool cleared = false;
    if (litSequenceStep_.load(std::memory_order_relaxed) >= 0 &&
        !matches(sequenceSnapshot_, BankLayout::kMaster, logic)) {
        litSequenceStep_.store(-1, std::memory_order_relaxed);
        cleared = true;
    }
    if (litGeneral_.load(std::memory_order_relaxed) >= 0 && !matches(generalSnapshot_, BankLayout::kGeneral, logic)) {
        litGeneral_.store(-1, std::memory_order_relaxed);
        cleared = true;
    }
    const auto& manuals = bank_.layout().divisionalManuals();
    for (std::size_t k = 0; k < manuals.size(); ++k) {
        const std::int32_t manual = manuals[k];
        if (manual < 0 || manual >= kLitManuals) continue;
        // Two indexes are in play: lit values go by manual id, snapshots by place in the manual
        // list. If manual 3 is second in the list, it uses litDivisional_[3] and
        // divisionalSnapshots_[1].
        auto& lit = litDivisional_[static_cast<std::size_t>(manual)];
        if (lit.load(std::memory_order_relaxed) >= 0 &&
            !matches(divisionalSnapshots_[k], BankLayout::kFirstDivisional + k, logic)) {
            lit.store(-1, std::memory_order_relaxed);
            cleared = true;
        }
    }
    // One increment covers all pistons cleared in this pass, and none happens when nothing
    // changed.
    if (cleared) changeCounter_.fetch_add(1, std::memory_order_release);
}

std::int32_t Setter::litDivisional(std::int32_t manualId) const {
    // An id outside the range gives the same answer as a manual with nothing lit.
    if (manualId < 0 || manualId >= kLitManuals) return -1;
    return litDivisional_[static_cast<std::size_t>(manualId)].load(std::memory_order_relaxed);
}

std::shared_ptr<const std::string> Setter::profileJson() const {
    // Under the posting lock: the stores the engine replaced stay alive while they are copied.
    LockGuard lock(control_);
    if (!loaded()) return std::make_shared<const std::string>();
    // The revision is read before the content. If the engine stores something in between, the text
    // is at worst newer than its tag and is written again next time; the other order could keep an
    // old text under a new revision.
    const std::uint32_t revision = profileRevision_.load(std::memory_order_acquire);
    if (profileText_ == nullptr || profileTextRevision_ != revision) {
        profileText_ = std::make_shared<const std::string>(writeProfileText(bank_.layout(), bank_.snapshot()));
        profileTextRevision_ = revision;
    }
    return profileText_;
}

}  // namespace sonnarius::registration
