#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "player/logic/analog_instruction.h"
#include "player/logic/diagnostic.h"
#include "player/logic/name_index.h"

namespace sonnarius::logic {

class DigitalEngine;

struct AnalogAssignment {
    std::uint32_t index = 0;
    double value = 0.0;
};

struct AnalogProperty {
    std::string name;        // full path
    std::string expression;  // empty for writable properties
    double value = 0.0;      // always finite
    bool isInput = false;
    std::vector<AnalogInstruction> program;
    std::vector<std::uint32_t> dependencies;  // analog loads only, one per occurrence
};

// The floating-point properties of one organ's logic. Writable values change only through
// applyInputs; calculated ones are recomputed all at once by evaluateAll (on the analog tick).
// The evaluation stack is sized at compile, so evaluateAll never allocates.
class AnalogEngine {
public:
    // Raises std::invalid_argument "Invalid or duplicate analog input: <path>" for an empty or
    // registered path or a non-finite value.
    std::uint32_t addInput(std::string_view path, double initialValue);
    // Raises std::invalid_argument "Invalid or duplicate analog property: <path>".
    std::uint32_t addCalculated(std::string_view path, std::string_view expression);

    bool compile(const DigitalEngine& digital, std::vector<Diagnostic>& diagnostics);
    bool compiled() const noexcept { return compiled_; }

    // Raises std::out_of_range "Unknown analog property: <path>".
    std::uint32_t indexOf(std::string_view path) const;
    std::optional<std::uint32_t> find(std::string_view path) const noexcept;
    // Both raise std::out_of_range for an index beyond the last property.
    double value(std::uint32_t index) const;
    const AnalogProperty& property(std::uint32_t index) const;
    bool isInput(std::uint32_t index) const noexcept;
    std::uint32_t propertyCount() const noexcept { return static_cast<std::uint32_t>(properties_.size()); }

    bool setInput(std::uint32_t index, double value);
    // Refused whole when not compiled or when any assignment names an index out of range, a
    // calculated property or a non-finite value. Otherwise stores and tags every value, even an
    // unchanged one.
    bool applyInputs(std::span<const AnalogAssignment> assignments);
    // Recomputes every calculated property in evaluation order; a non-finite result keeps the
    // previous value. Does nothing when not compiled.
    void evaluateAll(const DigitalEngine& digital) noexcept;

    // The tag under which the property was last set; 0 beyond the table.
    std::uint8_t changeSource(std::uint32_t index) const noexcept;
    std::span<const std::uint32_t> evaluationOrder() const noexcept { return evaluationOrder_; }

private:
    double evaluate(const AnalogProperty& property, const DigitalEngine& digital) const noexcept;

    std::vector<AnalogProperty> properties_;
    NameIndex names_;
    std::vector<std::uint32_t> evaluationOrder_;
    std::vector<std::uint8_t> sourceTags_;
    mutable std::vector<double> stack_;  // as deep as the longest program
    bool compiled_ = false;
};

}  // namespace sonnarius::logic
