#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "player/logic/logic_runtime.h"
#include "player/registration/setter_config.h"
#include "player/registration/setter_logic.h"

// Small organ logics for the setter's tests: a real logic runtime over the properties a test
// names, and a logic stand-in whose reads and writes a test can make fail.
namespace sonnarius::registration::testing {

// Member names the tests share.
inline const std::string kA = "stop_A.selected";
inline const std::string kB = "stop_B.selected";
inline const std::string kC = "stop_C.selected";

// A logic document with one boolean property per path ("entity.property"): writable ones in mode
// "state", calculated ones following an input "rig.zero" that stays false.
std::string logicDocument(const std::vector<std::string>& writable, const std::vector<std::string>& calculated = {});

// A loaded runtime over logicDocument, with the setter's view of it and a rising logic clock.
class LogicRig {
public:
    explicit LogicRig(const std::vector<std::string>& writable, const std::vector<std::string>& calculated = {});
    bool get(const std::string& path) const;
    void set(const std::string& path, bool value);
    std::uint64_t tick() { return time_ += 1000; }

    logic::LogicRuntime runtime;
    RuntimeSetterLogic setterLogic{runtime};

private:
    std::uint64_t time_ = 0;
};

// A configuration with the given master list (general and master cancel alike), one divisional
// manual (1) holding `divisional`, and the sizes given.
SetterConfig configWith(const std::vector<std::string>& master, const std::vector<std::string>& divisional = {},
                        std::int64_t slots = 1000, std::int32_t generals = 10, std::int32_t perManual = 10);

// Properties by name with values; reads of `unreadable` names fail, and so does every apply
// while `refuseApply` is set.
class FakeLogic final : public SetterLogic {
public:
    struct Property {
        bool value = false;
        bool writable = true;
        bool readable = true;
    };
    std::vector<std::string> names;
    std::vector<Property> properties;
    bool refuseApply = false;
    std::vector<std::vector<logic::DigitalAssignment>> batches;  // every batch applied, in order

    void add(const std::string& name, bool value = false, bool writable = true);
    Property& operator[](const std::string& name);

    std::optional<std::uint32_t> find(std::string_view path) const override;
    bool writable(std::uint32_t index) const override;
    bool read(std::uint32_t index, bool& value) const noexcept override;
    bool apply(std::span<const logic::DigitalAssignment> batch, std::uint64_t timeUs) override;
};

}  // namespace sonnarius::registration::testing
