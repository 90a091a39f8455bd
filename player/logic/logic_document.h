#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "player/logic/analog_engine.h"
#include "player/logic/diagnostic.h"
#include "player/logic/digital_engine.h"
#include "player/logic/timed_engine.h"

namespace sonnarius::logic {

inline constexpr const char* kLogicFormat = "sonnarius-organ-logic";

struct LogicProperty {
    std::string name;
    std::int32_t type = 0;  // 0 bool, 1 float
    std::int32_t mode = 0;  // 0 input, 1 state, 2 calculated
    bool initialBool = false;
    double initialNumber = 0.0;
    std::string expression;
};

struct LogicEntity {
    std::string id;
    std::string type;
    std::string name;
    std::vector<std::string> groups;
    std::vector<LogicProperty> properties;  // in key order
};

// What reading a logic document yields: the entities in document order and the three engines,
// registered and compiled.
struct LogicDefinition {
    std::vector<LogicEntity> entities;
    DigitalEngine digital;
    AnalogEngine analog;
    TimedEngine timed;
};

// "input" 0, "state" 1, "calculated" 2, anything else -1.
std::int32_t parsePropertyMode(const std::string& text);

// Reads, validates, registers and compiles a logic document. On failure the definition is left
// untouched and at least one diagnostic explains why; reading stops at its first error.
bool readLogicJson(LogicDefinition& definition, const std::string& text, std::vector<Diagnostic>& diagnostics);

}  // namespace sonnarius::logic
