#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "player/logic/deferred_log.h"
#include "player/logic/logic_bridge.h"
#include "player/logic/registration_seams.h"
#include "player/registration/crescendo.h"
#include "player/registration/romantic_combinations.h"
#include "player/registration/setter.h"
#include "player/registration/setter_logic.h"

namespace sonnarius::logic {
class LogicRuntime;
}

// The registration aids' part of the block and of the bridge: the setter's ring drained once per
// block, then the crescendo following what the setter switched; the combinations' ring once per
// block; the setter's lit pistons refreshed whenever the bridge applied logic changes. The other
// registration hooks (the sampled tremulants) and block sources (the reference harness) pass
// through to those behind. Engine thread, except `bind`.
namespace sonnarius::registration {

class AidBlockSources final : public logic::BlockLogicSources, public logic::RegistrationHooks {
public:
    // Any pointer may be null (an aid the organ does not have); all outlive this object.
    AidBlockSources(Setter* setter, Crescendo* crescendo, RomanticCombinations* combinations,
                    logic::RegistrationHooks* hooks, logic::BlockLogicSources* sources);

    // Before the first block (the loading thread): the logic the setter works on (until then, and
    // without a logic, the setter is left alone) and where the crescendo's and the combinations'
    // failures are logged (may be null).
    void bind(logic::LogicRuntime* runtime, logic::DeferredLog* log);

    // Block sources: the engine asks its aids for these three.
    bool runHarness(logic::LogicRuntime& runtime, std::uint64_t timeUs) override;
    bool runSetterCommands(logic::LogicRuntime& runtime, std::uint64_t timeUs) override;
    bool runCombinationCommands(logic::LogicRuntime& runtime, std::uint64_t timeUs) override;

    // Registration hooks.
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

    Setter* setter_;
    Crescendo* crescendo_;
    RomanticCombinations* combinations_;
    logic::RegistrationHooks* hooks_;
    logic::BlockLogicSources* sources_;
    std::optional<RuntimeSetterLogic> setterLogic_;
    logic::DeferredLog* log_ = nullptr;
    std::string message_;  // sized at construction for one log line
};

}  // namespace sonnarius::registration
