#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "player/logic/deferred_log.h"
#include "player/logic/logic_bridge.h"
#include "player/logic/registration_seams.h"
#include "player/registration/crescendo.h"
#include "player/registration/romantic_combinations.h"
#include "player/registration/setter.h"

namespace sonnarius::logic {
class LogicRuntime;
}

// The crescendo's and the historical combinations' part of the block and of the bridge. It stands
// in front of the setter's sources: the setter drains first, then the crescendo follows what the
// setter switched; the combinations run their ring once per block. Everything else passes through
// to the hooks and sources behind. Engine thread, except `bind`.
namespace sonnarius::registration {

class AidBlockSources final : public logic::BlockLogicSources, public logic::RegistrationHooks {
public:
    // Any pointer may be null; all outlive this object.
    AidBlockSources(Crescendo* crescendo, RomanticCombinations* combinations, const Setter* setter,
                    logic::RegistrationHooks* hooks, logic::BlockLogicSources* sources);

    // Before the first block (the loading thread): where the aids' failures are logged.
    void bind(logic::DeferredLog* log) { log_ = log; }

    bool runHarness(logic::LogicRuntime& runtime, std::uint64_t timeUs) override;
    bool runSetterCommands(logic::LogicRuntime& runtime, std::uint64_t timeUs) override;
    bool runCombinationCommands(logic::LogicRuntime& runtime, std::uint64_t timeUs) override;

    void updateTremulantVariants() override;
    void refreshActivePistons() override;
    bool crescendoActive() const override;
    bool crescendoHasCommands() const override;
    bool crescendoVisible() const override;
    void crescendoNoteMemberOn(std::string_view path) override;
    void crescendoNoteMemberOff(std::string_view path) override;
    bool crescendoProcess(logic::LogicRuntime& runtime, std::uint64_t timeUs, std::string& message) override;

private:
    void logFailure(std::string_view prefix);

    Crescendo* crescendo_;
    RomanticCombinations* combinations_;
    const Setter* setter_;
    logic::RegistrationHooks* hooks_;
    logic::BlockLogicSources* sources_;
    logic::DeferredLog* log_ = nullptr;
    std::string message_;  // sized at construction for one log line
};

}  // namespace sonnarius::registration
