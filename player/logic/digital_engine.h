#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "player/logic/diagnostic.h"
#include "player/logic/name_index.h"

namespace sonnarius::logic {

enum class DigitalOp : std::uint32_t { Load = 0, Not = 1, And = 2, Or = 3, Xor = 4 };

struct DigitalInstruction {
    DigitalOp op = DigitalOp::Load;
    std::uint32_t index = 0;  // Load only, 0 otherwise
    bool operator==(const DigitalInstruction&) const = default;
};

struct DigitalAssignment {
    std::uint32_t index = 0;
    bool value = false;
};

// The compile-time description of one property; the current value lives in the engine.
struct DigitalProperty {
    std::string name;        // full path
    std::string expression;  // empty for writable properties
    bool isInput = false;    // modes "input" and "state"
    std::vector<DigitalInstruction> program;
    std::vector<std::uint32_t> dependencies;  // one entry per occurrence, in order of appearance
};

// Every boolean property of one organ's logic: writable ones and calculated ones whose value is an
// expression over others. Changes propagate incrementally through the dependants of what changed,
// in evaluation order. After compile nothing allocates: stamps, heap, change and batch lists and
// the evaluation stack are sized then, so applyInputs can run inside the audio callback.
class DigitalEngine {
public:
    // Both raise std::invalid_argument "Duplicate or empty property ID: <path>".
    std::uint32_t addInput(std::string_view path, bool initialValue);
    std::uint32_t addCalculated(std::string_view path, std::string_view expression);

    bool compile(std::vector<Diagnostic>& diagnostics);
    bool compiled() const noexcept { return compiled_; }

    // Raises std::out_of_range "Unknown property: <path>".
    std::uint32_t indexOf(std::string_view path) const;
    // The same look-up without raising.
    std::optional<std::uint32_t> find(std::string_view path) const noexcept;
    // Raises std::out_of_range for an index beyond the last property.
    bool value(std::uint32_t index) const;
    const DigitalProperty& property(std::uint32_t index) const;
    bool isInput(std::uint32_t index) const noexcept;
    std::uint32_t propertyCount() const noexcept {
        return static_cast<std::uint32_t>(properties_.size());
    }

    bool setInput(std::uint32_t index, bool value);
    // Refused whole (false, nothing changed) when not compiled or when any index is out of range
    // or names a calculated property.
    bool applyInputs(std::span<const DigitalAssignment> assignments);

    void beginBatch() noexcept;
    bool batchActive() const noexcept { return batchActive_; }
    void setBatchActive(bool active) noexcept { batchActive_ = active; }
    // Every property that changed at least once in the open batch, ascending (a copy).
    std::vector<std::uint32_t> batchChanges() const;
    // The same list sorted in place, for callers that must not allocate.
    std::span<const std::uint32_t> sortedBatchChanges() noexcept;
    // The value of a listed property before its first change in the current batch.
    bool batchOldValue(std::uint32_t index) const noexcept {
        return index < batchOld_.size() && batchOld_[index] != 0;
    }

    // The tag under which the property last changed; the calling thread's tag beyond the table.
    std::uint8_t changeSource(std::uint32_t index) const noexcept;

    std::span<const std::uint32_t> evaluationOrder() const noexcept { return evaluationOrder_; }
    std::span<const std::uint32_t> dependants(std::uint32_t index) const;
    // Number of calculated properties evaluated by propagation so far (for tests and benchmarks).
    std::uint64_t evaluationCount() const noexcept { return evaluationCount_; }

private:
    std::uint32_t add(std::string_view path, std::string_view expression, bool isInput,
                      bool initialValue);
    bool evaluate(std::uint32_t index) noexcept;
    bool assign(std::uint32_t index, bool newValue) noexcept;
    void queueDependants(std::uint32_t index) noexcept;
    void pushRank(std::uint32_t rank) noexcept;
    std::uint32_t popRank() noexcept;

    std::vector<DigitalProperty> properties_;
    NameIndex names_;
    bool compiled_ = false;

    // Hot state, flat arrays indexed by property.
    std::vector<std::uint8_t> values_;
    std::vector<std::uint8_t> sourceTags_;
    std::vector<std::uint32_t> evaluationOrder_;
    std::vector<std::uint32_t> rank_;
    std::vector<DigitalInstruction> code_;    // every program, back to back
    std::vector<std::uint32_t> codeStart_;    // count + 1 offsets into code_
    std::vector<std::uint32_t> dependantStart_;  // count + 1 offsets into dependantList_
    std::vector<std::uint32_t> dependantList_;
    std::vector<std::uint8_t> stack_;         // evaluation stack, as deep as the longest program

    // Propagation bookkeeping; 64-bit epochs cannot wrap in a player that runs for weeks.
    std::uint64_t epoch_ = 0;
    std::vector<std::uint64_t> changeStamp_;
    std::vector<std::uint64_t> queuedStamp_;
    std::vector<std::uint8_t> oldValue_;
    std::vector<std::uint32_t> changed_;
    std::vector<std::uint32_t> heap_;  // min-heap of ranks

    std::uint64_t batchEpoch_ = 0;
    bool batchActive_ = false;
    std::vector<std::uint64_t> batchStamp_;
    std::vector<std::uint8_t> batchOld_;
    std::vector<std::uint32_t> batchList_;

    std::uint64_t evaluationCount_ = 0;
};

}  // namespace sonnarius::logic
