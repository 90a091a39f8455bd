#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "player/logic/digital_instruction.h"
#include "player/logic/name_index.h"

namespace sonnarius::logic {

// Deepest nesting of '!' and '(' an expression may use; deeper input is refused instead of
// exhausting the loading thread's stack.
inline constexpr int kMaxExpressionNesting = 256;

// Compiles a boolean expression (|| < ^ < && < ! and parentheses, all binary operators
// left-associative) to postfix code. On success appends to program and dependencies; on failure
// returns the error message (without the property path).
std::optional<std::string> compileDigitalExpression(std::string_view text, const NameIndex& names,
                                                    std::vector<DigitalInstruction>& program,
                                                    std::vector<std::uint32_t>& dependencies);

}  // namespace sonnarius::logic
