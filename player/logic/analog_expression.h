#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "player/logic/analog_instruction.h"
#include "player/logic/name_index.h"

namespace sonnarius::logic {

class DigitalEngine;

// Compiles an arithmetic expression (numbers, + - * /, unary signs, parentheses, min max abs pow
// clamp if, analog and digital properties) to postfix code. On success appends to program and
// dependencies; on a syntax error returns its message (without the property path). A number
// literal out of the double range raises std::out_of_range "stod argument out of range".
std::optional<std::string> compileAnalogExpression(std::string_view text, const NameIndex& analog,
                                                   const DigitalEngine& digital,
                                                   std::vector<AnalogInstruction>& program,
                                                   std::vector<std::uint32_t>& dependencies);

}  // namespace sonnarius::logic
