#pragma once
#include <cstdint>

// The postfix code a boolean expression compiles to (digital_expression.h) and the digital engine
// runs. Plain values: any thread.
namespace sonnarius::logic {

enum class DigitalOp : std::uint32_t { Load = 0, Not = 1, And = 2, Or = 3, Xor = 4 };

struct DigitalInstruction {
    DigitalOp op = DigitalOp::Load;
    std::uint32_t index = 0;  // Load only, 0 otherwise
    bool operator==(const DigitalInstruction&) const = default;
};

}  // namespace sonnarius::logic
