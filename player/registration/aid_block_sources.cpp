/*
 * Runs the registration aids inside the engine's block and forwards whatever belongs to the hooks
 * and sources behind them. In a block's setter step the crescendo runs last, and only if the
 * setter or the source behind reported work. Failures are collected in one shared message buffer,
 * which is cleared before each use and handed to the deferred log.
 */
#include "player/registration/aid_block_sources.h"

#include "common/realtime.h"

namespace sonnarius::registration {

AidBlockSources::AidBlockSources(Setter* setter, Crescendo* crescendo, RomanticCombinations* combinations,
                                 logic::RegistrationHooks* hooks, logic::BlockLogicSources* sources)
    : setter_(setter), crescendo_(crescendo), combinations_(combinations), hooks_(hooks), sources_(sources) {
    message_.reserve(logic::DeferredLog::kLineBytes);
}

void AidBlockSources::bind(logic::LogicRuntime* runtime, logic::DeferredLog* log) {
    // Engaging the setter's logic only when both pointers exist lets the later code test
    // setterLogic_ alone before using setter_.
    if (runtime == nullptr || setter_ == nullptr) {
        setterLogic_.reset();
    } else {
        setterLogic_.emplace(*runtime);
    }
    log_ = log;
}

// An empty message means there is no reason to report, so a plain false from an aid stays silent.
void AidBlockSources::logFailure(std::string_view prefix) {
    if (log_ != nullptr && !message_.empty()) log_->post(prefix, message_);
}

bool AidBlockSources::runHarness(logic::LogicRuntime& runtime, std::uint64_t timeUs) {
    return sources_ != nullptr && sources_->runHarness(runtime, timeUs);
}

bool AidBlockSources::runSetterCommands(logic::LogicRuntime& runtime, std::uint64_t timeUs) {
    SONNARIUS_REALTIME_FUNCTION();
    const bool crescendo = crescendoActive();
    // The members' selections are compared only in a block where the setter has work.
    const bool watch = crescendo && setter_ != nullptr && setter_->pendingCommands() > 0;
    // Must come before the drain: these selections are the baseline that noteSelectionChanges
    // compares with afterwards.
    if (watch) crescendo_->readSelections(runtime);
    // The setter, then the sources behind, then the crescendo after what they switched.
    bool ran = setterLogic_.has_value() && setter_->drainCommands(*setterLogic_, timeUs);
    // The call stands left of || so that it still runs when the setter has already returned true;
    // swapped, short-circuiting would skip it.
    if (sources_ != nullptr) ran = sources_->runSetterCommands(runtime, timeUs) || ran;
    if (ran && crescendo) {
        if (watch) crescendo_->noteSelectionChanges(runtime);
        message_.clear();
        if (!crescendo_->processCommand(runtime, timeUs, message_)) logFailure("Crescendo after setter: ");
    }
    return ran;
}

bool AidBlockSources::runCombinationCommands(logic::LogicRuntime& runtime, std::uint64_t timeUs) {
    SONNARIUS_REALTIME_FUNCTION();
    bool ran = false;
    if (combinations_ != nullptr && combinations_->active()) {
        message_.clear();
        // A failed command does not count as run, so the result can still be false unless the
        // source behind did something.
        ran = combinations_->processCommand(runtime, timeUs, message_);
        if (!ran) logFailure("Historical combinations: ");
    }
    if (sources_ != nullptr) ran = sources_->runCombinationCommands(runtime, timeUs) || ran;
    return ran;
}

void AidBlockSources::updateTremulantVariants() {
    if (hooks_ != nullptr) hooks_->updateTremulantVariants();
}

void AidBlockSources::refreshActivePistons() {
    if (setterLogic_) setter_->refreshActivePistons(*setterLogic_);
    if (hooks_ != nullptr) hooks_->refreshActivePistons();
}

bool AidBlockSources::crescendoActive() const { return crescendo_ != nullptr && crescendo_->active(); }

bool AidBlockSources::crescendoHasCommands() const {
    return crescendoActive() && crescendo_->pendingCommands() > 0;
}

bool AidBlockSources::crescendoVisible() const { return crescendoActive() && crescendo_->visibleMode(); }

// Unlike the queries above, member notes are passed on even while the crescendo is inactive.
void AidBlockSources::crescendoNoteMemberOn(std::string_view path) {
    if (crescendo_ != nullptr) crescendo_->memberTurnedOn(path);
}

void AidBlockSources::crescendoNoteMemberOff(std::string_view path) {
    if (crescendo_ != nullptr) crescendo_->memberTurnedOff(path);
}

// A missing crescendo counts as success, and the message is left untouched.
bool AidBlockSources::crescendoProcess(logic::LogicRuntime& runtime, std::uint64_t timeUs, std::string& message) {
    return crescendo_ == nullptr || crescendo_->processCommand(runtime, timeUs, message);
}

}  // namespace sonnarius::registration
