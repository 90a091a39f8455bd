/*
 * Forwards the setter's requests to the player's logic runtime: find and writable ask its digital
 * engine, read and apply go through the runtime itself, and nothing is cached here.
 */
#include "player/registration/setter_logic.h"

#include "player/logic/logic_runtime.h"

namespace sonnarius::registration {

std::optional<std::uint32_t> RuntimeSetterLogic::find(std::string_view path) const {
    return runtime_.digital().find(path);
}

bool RuntimeSetterLogic::writable(std::uint32_t index) const { return runtime_.digital().isInput(index); }

bool RuntimeSetterLogic::read(std::uint32_t index, bool& value) const noexcept {
    return runtime_.getDigitalAt(index, value);
}

bool RuntimeSetterLogic::apply(std::span<const logic::DigitalAssignment> batch, std::uint64_t timeUs) {
    return runtime_.applyAssignmentBatch(batch, timeUs);
}

}  // namespace sonnarius::registration
