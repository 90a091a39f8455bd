/*
 * Loads a setter over three stop values held in plain memory, so that a test needs no real logic.
 * Commands posted to the setter take effect when drain() runs them against StopsLogic, whose
 * values the test can then read or change directly.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "player/registration/setter.h"
#include "player/registration/setter_logic.h"

// A loaded setter over a few stops whose values the test reads and sets, and the engine's drain.
namespace sonnarius::windows::testing {

class StopsLogic final : public registration::SetterLogic {
public:
    // names and values run in parallel by index; a name added here needs a value too, since read
    // and apply do not check the range.
    std::vector<std::string> names = {"stop_A.selected", "stop_B.selected", "stop_C.selected"};
    std::vector<bool> values = std::vector<bool>(3, false);

    // The position found is the index that read and apply take.
    std::optional<std::uint32_t> find(std::string_view path) const override {
        for (std::uint32_t i = 0; i < names.size(); ++i)
            if (names[i] == path) return i;
        return std::nullopt;
    }
    bool writable(std::uint32_t) const override { return true; }
    bool read(std::uint32_t index, bool& value) const noexcept override {
        value = values[index];
        return true;
    }
    bool apply(std::span<const logic::DigitalAssignment> batch, std::uint64_t) override {
        for (const logic::DigitalAssignment& a : batch) values[a.index] = a.value;
        return true;
    }
};

struct LoadedSetter {
    // Declared before the setter, so it is destroyed after it.
    StopsLogic logic;
    registration::Setter setter;
    std::uint64_t time = 0;

    // Manuals 1..3 with divisionals over stop A; `generals` general pistons.
    explicit LoadedSetter(std::int32_t generals = 10) {
        registration::SetterConfig config;
        config.organId = "window-test";
        config.master = logic.names;
        config.general = logic.names;
        config.masterCancel = logic.names;
        for (std::int32_t m = 1; m <= 3; ++m) config.divisionals[m] = {logic.names[0]};
        config.generals = generals;
        std::string error;
        // A failed load does not throw: the test has to check loaded, and the error text is
        // dropped.
        loaded = setter.load(config, logic, "", error);
    }
    // The engine's block: runs what the window posted and unlights what changed.
    void drain() {
        // The clock moves before the call, so the first drain runs at 1000. The pistons are
        // refreshed afterwards, to be judged by the stops as the commands left them.
        setter.drainCommands(logic, time += 1000);
        setter.refreshActivePistons(logic);
    }
    registration::SetterCommand command(std::uint8_t kind, std::int32_t value, bool store = false) {
        registration::SetterCommand c;
        c.kind = kind;
        c.value = value;
        c.store = store;
        return c;
    }
    bool loaded = false;
};

}  // namespace sonnarius::windows::testing
