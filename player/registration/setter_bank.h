#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "player/logic/digital_engine.h"
#include "player/registration/combination_store.h"
#include "player/registration/setter_config.h"
#include "player/registration/setter_logic.h"

// The setter's memory: the sequence of registration steps with its position, the general pistons
// and each manual's divisional pistons, and the master cancel. It stores and recalls combinations
// through the organ logic.
//
// Threads: `build`, `readProfile` and `writeProfile` run on the thread that owns the bank (the
// audio worker while loading); after that the store, recall, step and install operations run on
// the engine thread only, where nothing allocates, locks or throws. `snapshot` and `layout` may be
// read from any thread once the bank is built (see `snapshot` for the caller's duty).
// Operations report failures through `error`, which the engine thread's caller sizes at set-up.
namespace sonnarius::registration {

class SetterBank {
public:
    SetterBank() = default;
    SetterBank(const SetterBank&) = delete;
    SetterBank& operator=(const SetterBank&) = delete;

    // Checks the sizes and every member against the logic, resolves the members and creates the
    // empty pistons. False with the message, the bank unchanged.
    bool build(const SetterConfig& config, const SetterLogic& logic, std::string& error);
    // Throws std::runtime_error: "<label>: empty or duplicate member: <name>", "Unknown property:
    // <name>", "<label>: missing or nonwritable digital property: <name>", "<label>:
    // calculated/effective property not allowed: <name>". The property indexes, in list order.
    static std::vector<std::uint32_t> validateMembers(const std::vector<std::string>& members,
                                                      const std::string& label, const SetterLogic& logic);

    bool configured() const { return configured_; }
    const BankLayout& layout() const { return layout_; }
    std::int64_t position() const { return position_; }

    // Engine thread.
    // Moves the position by `delta`, clamped to the sequence; 0 and no change when not configured.
    std::int64_t stepSequence(std::int64_t delta) noexcept;
    bool checkPiston(std::int64_t n, std::int64_t count, std::string& error) const;
    bool storeSequence(const SetterLogic& logic, std::string& error);
    bool recallSequence(SetterLogic& logic, std::uint64_t timeUs, std::string& error);
    bool storeGeneral(std::int32_t piston, const SetterLogic& logic, std::string& error);
    bool recallGeneral(std::int32_t piston, SetterLogic& logic, std::uint64_t timeUs, std::string& error);
    bool storeDivisional(std::int32_t manualId, std::int32_t piston, const SetterLogic& logic, std::string& error);
    bool recallDivisional(std::int32_t manualId, std::int32_t piston, SetterLogic& logic, std::uint64_t timeUs,
                          std::string& error);
    bool applyMasterCancel(SetterLogic& logic, std::uint64_t timeUs, std::string& error);
    // Replaces every stored combination and the position by a prepared profile's in one step.
    // The replaced store goes back into `profile`, for its owner to release off this thread.
    void installProfile(PreparedProfile& profile) noexcept;

    // Owner thread: the profile text of the current contents and position ("" when not
    // configured), and reading one (all or nothing; "Setter not configured" or the reader's message;
    // with `skipped`, what fits is taken and the rest described there: prepareProfile).
    std::string writeProfile() const;
    bool readProfile(const std::string& text, std::string& error, std::vector<std::string>* skipped = nullptr);

    // Any thread: a consistent copy of the contents, with the position of the last store or
    // profile load as its step. The engine may replace the store meanwhile (installProfile): the
    // caller keeps replaced stores alive until its copy is done.
    BankSnapshot snapshot() const;

private:
    bool storeCombination(std::size_t target, const SetterLogic& logic, std::string& error);
    bool applyCombination(std::size_t target, SetterLogic& logic, std::uint64_t timeUs, std::string& error);
    bool divisionalTarget(std::int32_t manualId, std::int32_t piston, std::size_t& target, std::string& error) const;
    void beginWrite() noexcept;
    void endWrite() noexcept;

    BankLayout layout_;
    bool configured_ = false;
    std::int64_t position_ = 0;
    std::unique_ptr<CombinationStore> store_;
    // What readers copy: the current store and the step of the last store or profile load,
    // changed only between an odd and the next even value of the sequence counter.
    std::atomic<CombinationStore*> published_{nullptr};
    std::atomic<std::int64_t> profileStep_{0};
    std::atomic<std::uint32_t> sequence_{0};
    // Engine scratch, sized at build.
    std::vector<std::uint64_t> values_;
    std::vector<logic::DigitalAssignment> batch_;
};

}  // namespace sonnarius::registration
