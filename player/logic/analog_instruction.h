#pragma once
#include <cstdint>

// The postfix code an analog expression compiles to (analog_expression.h) and the analog engine
// runs. Plain values: any thread.
namespace sonnarius::logic {

enum class AnalogOp : std::uint32_t {
    Const = 0,
    LoadAnalog = 1,
    LoadDigital = 2,
    Add = 3,
    Sub = 4,
    Mul = 5,
    Div = 6,
    Neg = 7,
    Min = 8,
    Max = 9,
    Abs = 10,
    Clamp = 11,
    Pow = 12,
    If = 13,
};

struct AnalogInstruction {
    AnalogOp op = AnalogOp::Const;
    double constant = 0.0;    // Const only
    std::uint32_t index = 0;  // the two loads only
};

}  // namespace sonnarius::logic
