#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "player/logic/digital_engine.h"

namespace sonnarius::logic {
class LogicRuntime;
}

// What the setter asks of the organ logic: its members are digital properties, resolved to
// indexes once when the bank is built, then read and written by index.
namespace sonnarius::registration {

class SetterLogic {
public:
    virtual ~SetterLogic() = default;
    // Set-up (any thread that owns the logic): the property's index, or none when it is unknown.
    virtual std::optional<std::uint32_t> find(std::string_view path) const = 0;
    // Set-up: true for an input or state property, false for a calculated one.
    virtual bool writable(std::uint32_t index) const = 0;
    // Engine thread: nothing here allocates, locks or throws. False when the value cannot be read.
    virtual bool read(std::uint32_t index, bool& value) const noexcept = 0;
    // Engine thread, without allocating: every pair at one logic time in one propagation, or
    // nothing (false). The
    // changes are flushed by the caller.
    virtual bool apply(std::span<const logic::DigitalAssignment> batch, std::uint64_t timeUs) = 0;
};

// The player's logic runtime behind that interface.
class RuntimeSetterLogic final : public SetterLogic {
public:
    explicit RuntimeSetterLogic(logic::LogicRuntime& runtime) : runtime_(runtime) {}
    std::optional<std::uint32_t> find(std::string_view path) const override;
    bool writable(std::uint32_t index) const override;
    bool read(std::uint32_t index, bool& value) const noexcept override;
    bool apply(std::span<const logic::DigitalAssignment> batch, std::uint64_t timeUs) override;

private:
    logic::LogicRuntime& runtime_;
};

}  // namespace sonnarius::registration
