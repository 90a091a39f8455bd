/*
 * Keeps the analog properties, compiles their expressions into small stack programs and runs
 * these. Adding a property clears compiled_, and until compile succeeds again applyInputs refuses
 * and evaluateAll does nothing. A new input value reaches the calculated properties only at the
 * next evaluateAll. The programs read other properties straight from properties_, so
 * evaluationOrder_ has to place each one after those it depends on.
 */
#include "player/logic/analog_engine.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "player/logic/analog_expression.h"
#include "player/logic/change_source.h"
#include "player/logic/dependency_order.h"
#include "player/logic/digital_engine.h"

namespace sonnarius::logic {

std::uint32_t AnalogEngine::addInput(std::string_view path, double initialValue) {
    // The count before the push is the position the property will take; names_ and properties_
    // must grow in step for this to hold.
    const auto index = propertyCount();
    // Everything is checked before the name is registered, so a refused input leaves no trace.
    if (path.empty() || !std::isfinite(initialValue) || names_.contains(path))
        throw std::invalid_argument("Invalid or duplicate analog input: " + std::string(path));
    names_.insert(path, index);
    AnalogProperty property;
    property.name = std::string(path);
    property.value = initialValue;
    property.isInput = true;
    properties_.push_back(std::move(property));
    // The order and the source tags do not cover the new property yet, so the engine stays out of
    // use until the next compile.
    compiled_ = false;
    return index;
}

std::uint32_t AnalogEngine::addCalculated(std::string_view path, std::string_view expression) {
    const auto index = propertyCount();
    // insert tests for a duplicate and registers the name in one step. The expression is not
    // parsed before compile, so it may name properties that are added later.
    if (path.empty() || !names_.insert(path, index))
        throw std::invalid_argument("Invalid or duplicate analog property: " + std::string(path));
    AnalogProperty property;
    property.name = std::string(path);
    property.expression = std::string(expression);
    properties_.push_back(std::move(property));
    compiled_ = false;
    return index;
}

// Works in stages: compile each expression, order the properties, size the stack, compute first
// values. Expression errors are collected over all properties before it gives up, while the later
// stages stop at their first error. compiled_ turns true only at the very end.
bool AnalogEngine::compile(const DigitalEngine& digital, std::vector<Diagnostic>& diagnostics) {
    diagnostics.clear();
    compiled_ = false;
    evaluationOrder_.clear();
    for (auto& p : properties_) {
        p.program.clear();
        p.dependencies.clear();
    }
    for (auto& p : properties_) {
        if (p.isInput) continue;
        try {
            if (auto error = compileAnalogExpression(p.expression, names_, digital, p.program, p.dependencies))
                diagnostics.push_back({p.name + ": " + *error});
        } catch (const std::out_of_range& e) {
            diagnostics.push_back({e.what()});  // the number-range error carries no path
        }
    }
    if (!diagnostics.empty()) return false;

    if (auto cycle = orderProperties(properties_, evaluationOrder_)) {
        diagnostics.push_back({"Analog dependency cycle: " + *cycle});
        return false;
    }

    // An instruction pushes at most one value, so a program cannot need more slots than it has
    // instructions. a + b * c has five instructions and reaches a depth of three.
    std::size_t longest = 1;
    for (const auto& p : properties_) longest = std::max(longest, p.program.size());
    stack_.assign(longest, 0.0);

    for (std::uint32_t i : evaluationOrder_) {
        const double result = evaluate(properties_[i], digital);
        // Stricter than evaluateAll: a first result that is not finite fails the whole compile,
        // since there is no earlier result to fall back on.
        if (!std::isfinite(result)) {
            evaluationOrder_.clear();
            diagnostics.push_back({"Non-finite initial result: " + properties_[i].name});
            return false;
        }
        properties_[i].value = result;
    }
    // Gives every property a tag slot for applyInputs to index, and resets the tags of an earlier
    // compile to 0.
    sourceTags_.assign(properties_.size(), 0);
    compiled_ = true;
    return true;
}

std::uint32_t AnalogEngine::indexOf(std::string_view path) const {
    if (auto index = names_.find(path)) return *index;
    throw std::out_of_range("Unknown analog property: " + std::string(path));
}

std::optional<std::uint32_t> AnalogEngine::find(std::string_view path) const noexcept { return names_.find(path); }

double AnalogEngine::value(std::uint32_t index) const { return property(index).value; }

const AnalogProperty& AnalogEngine::property(std::uint32_t index) const {
    if (index >= properties_.size()) throw std::out_of_range("Analog property index out of range");
    return properties_[index];
}

// An index out of range also gives false, which lets applyInputs cover both refusals with one
// test.
bool AnalogEngine::isInput(std::uint32_t index) const noexcept {
    return index < properties_.size() && properties_[index].isInput;
}

bool AnalogEngine::setInput(std::uint32_t index, double value) {
    const AnalogAssignment assignment{index, value};
    return applyInputs(std::span<const AnalogAssignment>(&assignment, 1));
}

bool AnalogEngine::applyInputs(std::span<const AnalogAssignment> assignments) {
    if (!compiled_) return false;
    // The whole batch is checked before the first write, so a refusal changes nothing.
    for (const auto& a : assignments)
        if (!isInput(a.index) || !std::isfinite(a.value)) return false;
    const std::uint8_t tag = currentChangeSource();
    // If an index occurs twice in the batch, the later value wins.
    for (const auto& a : assignments) {
        properties_[a.index].value = a.value;
        sourceTags_[a.index] = tag;
    }
    return true;
}

void AnalogEngine::evaluateAll(const DigitalEngine& digital) noexcept {
    if (!compiled_) return;
    for (std::uint32_t i : evaluationOrder_) {
        const double result = evaluate(properties_[i], digital);
        // With 1 / x, x going from 2 to 0 gives infinity, so the property keeps 0.5 and those that
        // depend on it go on reading 0.5.
        if (std::isfinite(result)) properties_[i].value = result;
    }
}

std::uint8_t AnalogEngine::changeSource(std::uint32_t index) const noexcept {
    return index < sourceTags_.size() ? sourceTags_[index] : 0;
}

// Const, yet it writes the shared stack_, so two evaluations of one engine must not overlap.
double AnalogEngine::evaluate(const AnalogProperty& property, const DigitalEngine& digital) const noexcept {
    // The comparisons below are IEEE comparisons (false with a NaN); their order fixes the
    // results for NaN operands.
    double* s = stack_.data();
    // The number of values on the stack; the topmost is s[top - 1].
    std::size_t top = 0;
    for (const auto& in : property.program) {
        switch (in.op) {
            case AnalogOp::Const: s[top++] = in.constant; break;
            case AnalogOp::LoadAnalog: s[top++] = properties_[in.index].value; break;
            case AnalogOp::LoadDigital:
                // A digital index beyond the engine's count reads as 0.0 instead of being looked
                // up.
                s[top++] = in.index < digital.propertyCount() && digital.value(in.index) ? 1.0 : 0.0;
                break;
            case AnalogOp::Add:
                --top;
                s[top - 1] = s[top - 1] + s[top];
                break;
            // After the decrement s[top] is the right operand and s[top - 1] the left: for 5 - 3
            // the slots hold 5 and 3, and 2 replaces the 5.
            case AnalogOp::Sub:
                --top;
                s[top - 1] = s[top - 1] - s[top];
                break;
            case AnalogOp::Mul:
                --top;
                s[top - 1] = s[top - 1] * s[top];
                break;
            case AnalogOp::Div:
                --top;
                // Division by zero is not caught here; it gives an infinity or a NaN, which the
                // callers' finite test turns away.
                s[top - 1] = s[top - 1] / s[top];
                break;
            case AnalogOp::Neg: s[top - 1] = -s[top - 1]; break;
            case AnalogOp::Min:
                --top;
                // A NaN makes the test false and the left operand stays: min(1, NaN) is 1,
                // min(NaN, 1) is NaN.
                if (s[top] < s[top - 1]) s[top - 1] = s[top];
                break;
            case AnalogOp::Max:
                --top;
                if (s[top] > s[top - 1]) s[top - 1] = s[top];
                break;
            case AnalogOp::Abs: s[top - 1] = std::fabs(s[top - 1]); break;
            case AnalogOp::Clamp: {
                // The arguments were pushed as value, low, high. clamp(7, 0, 5) gives 5; with
                // crossed limits the upper one wins, so clamp(1, 5, 3) gives 3; a NaN value stays
                // NaN.
                const double hi = s[top - 1], lo = s[top - 2], v = s[top - 3];
                top -= 2;
                const double m = lo > v ? lo : v;
                s[top - 1] = m > hi ? hi : m;
                break;
            }
            case AnalogOp::Pow:
                --top;
                s[top - 1] = std::pow(s[top - 1], s[top]);
                break;
            case AnalogOp::If: {
                const double e = s[top - 1], t = s[top - 2], c = s[top - 3];
                top -= 2;
                // Both branches have already been computed, and the unused one is just dropped:
                // if(x, 1 / x, 0) with x = 0 gives 0 despite the infinity. A NaN condition is not
                // equal to zero and picks the first branch.
                s[top - 1] = c == 0.0 ? e : t;
                break;
            }
        }
    }
    return top > 0 ? s[top - 1] : 0.0;
}

}  // namespace sonnarius::logic
