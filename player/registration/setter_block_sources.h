#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "player/logic/logic_bridge.h"
#include "player/logic/registration_seams.h"
#include "player/registration/setter.h"
#include "player/registration/setter_logic.h"

namespace sonnarius::logic {
class LogicRuntime;
}

// The setter's part of the block and of the bridge: its ring drained once per block, and its lit
// pistons refreshed whenever the bridge applied logic changes. The other registration hooks (the
// sampled tremulants) and the other block sources (the reference harness, the combinations) pass
// through to what was there before. Engine thread, except `bind`.
namespace sonnarius::registration {

class SetterBlockSources final : public logic::BlockLogicSources, public logic::RegistrationHooks {
public:
    // `hooks` and `sources` may be null; all three outlive this object.
    SetterBlockSources(Setter& setter, logic::RegistrationHooks* hooks, logic::BlockLogicSources* sources)
        : setter_(setter), hooks_(hooks), sources_(sources) {}

    // Before the first block (the loading thread): the logic the setter works on; until then, and
    // without a logic, the setter is left alone.
    void bind(logic::LogicRuntime* runtime);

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
    Setter& setter_;
    logic::RegistrationHooks* hooks_;
    logic::BlockLogicSources* sources_;
    std::optional<RuntimeSetterLogic> logic_;
};

}  // namespace sonnarius::registration
