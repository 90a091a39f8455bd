#include "player/registration/setter_block_sources.h"

namespace sonnarius::registration {

void SetterBlockSources::bind(logic::LogicRuntime* runtime) {
    if (runtime == nullptr) {
        logic_.reset();
    } else {
        logic_.emplace(*runtime);
    }
}

bool SetterBlockSources::runHarness(logic::LogicRuntime& runtime, std::uint64_t timeUs) {
    return sources_ != nullptr && sources_->runHarness(runtime, timeUs);
}

bool SetterBlockSources::runSetterCommands(logic::LogicRuntime& runtime, std::uint64_t timeUs) {
    // The setter then the aids behind it (the crescendo follows the setter's changes there).
    bool ran = logic_.has_value() && setter_.drainCommands(*logic_, timeUs);
    if (sources_ != nullptr) ran = sources_->runSetterCommands(runtime, timeUs) || ran;
    return ran;
}

bool SetterBlockSources::runCombinationCommands(logic::LogicRuntime& runtime, std::uint64_t timeUs) {
    return sources_ != nullptr && sources_->runCombinationCommands(runtime, timeUs);
}

void SetterBlockSources::updateTremulantVariants() {
    if (hooks_ != nullptr) hooks_->updateTremulantVariants();
}

void SetterBlockSources::refreshActivePistons() {
    if (logic_) setter_.refreshActivePistons(*logic_);
    if (hooks_ != nullptr) hooks_->refreshActivePistons();
}

bool SetterBlockSources::crescendoActive() const { return hooks_ != nullptr && hooks_->crescendoActive(); }

bool SetterBlockSources::crescendoHasCommands() const { return hooks_ != nullptr && hooks_->crescendoHasCommands(); }

bool SetterBlockSources::crescendoVisible() const { return hooks_ != nullptr && hooks_->crescendoVisible(); }

void SetterBlockSources::crescendoNoteMemberOn(std::string_view path) {
    if (hooks_ != nullptr) hooks_->crescendoNoteMemberOn(path);
}

void SetterBlockSources::crescendoNoteMemberOff(std::string_view path) {
    if (hooks_ != nullptr) hooks_->crescendoNoteMemberOff(path);
}

bool SetterBlockSources::crescendoProcess(logic::LogicRuntime& runtime, std::uint64_t timeUs, std::string& message) {
    return hooks_ == nullptr || hooks_->crescendoProcess(runtime, timeUs, message);
}

}  // namespace sonnarius::registration
