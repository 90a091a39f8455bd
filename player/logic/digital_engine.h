#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "player/logic/diagnostic.h"
#include "player/logic/digital_instruction.h"
#include "player/logic/name_index.h"

namespace sonnarius::logic {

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
// in dependency order. After compile nothing allocates: stamps, buckets, change and batch lists and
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
    std::uint32_t propertyCount() const noexcept { return static_cast<std::uint32_t>(properties_.size()); }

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
        return index < slotOf_.size() && slotOf_[index] < batchOld_.size() && batchOld_[slotOf_[index]] != 0;
    }

    // The tag under which the property last changed; the calling thread's tag beyond the table.
    std::uint8_t changeSource(std::uint32_t index) const noexcept;

    std::span<const std::uint32_t> evaluationOrder() const noexcept { return evaluationOrder_; }
    // Number of calculated properties evaluated by propagation so far (for tests and benchmarks).
    std::uint64_t evaluationCount() const noexcept { return evaluationCount_; }

private:
    std::uint32_t add(std::string_view path, std::string_view expression, bool isInput, bool initialValue);
    void placeSlots();
    struct Step;
    static Step stepFor(const DigitalInstruction& in, const std::vector<std::uint32_t>& slotOf);
    bool evaluate(std::uint32_t slot) noexcept;
    bool runSteps(std::uint32_t slot, const std::uint8_t* values) noexcept;
    void buildTruthTables();
    bool assign(std::uint32_t slot, bool newValue) noexcept;
    void queueDependants(std::uint32_t slot) noexcept;

    std::vector<DigitalProperty> properties_;
    NameIndex names_;
    bool compiled_ = false;
    std::vector<std::uint32_t> evaluationOrder_;

    // Hot state lives in "slots": calculated properties are stored by dependency level and then
    // by the property they read first, so the readers of one key or stop sit side by side in
    // memory. Writable properties keep slot = index until the first compile.
    std::vector<std::uint32_t> slotOf_;     // index -> slot
    std::vector<std::uint32_t> indexAt_;    // slot -> index
    std::vector<std::uint8_t> values_;      // by slot
    std::vector<std::uint8_t> sourceTags_;  // by index
    // One step of a program in branch-free form: with l the loaded value (slot `index`, 0 for
    // other steps), y the top of the stack and x the value below it, the step moves the top by
    // `delta` and writes bit (x * 4 + y * 2 + l) of `table` as the new top.
    struct Step {
        std::uint32_t index;
        std::uint8_t table;
        std::int8_t delta;
    };
    std::vector<Step> code_;  // every program back to back, in slot order
    // Programs reading at most kTabledReads distinct properties are evaluated as a truth table
    // indexed by the values they read; longer ones run their steps.
    static constexpr std::uint8_t kTabledReads = 6;
    static constexpr std::uint8_t kRunsSteps = 0xff;
    std::vector<std::uint64_t> truthTable_;      // by slot
    std::vector<std::uint32_t> readStart_;       // by slot, offset into reads_
    std::vector<std::uint8_t> readCount_;        // by slot, or kRunsSteps
    std::vector<std::uint32_t> reads_;           // slots
    std::vector<std::uint32_t> codeStart_;       // slot -> offset, slot count + 1 entries
    std::vector<std::uint32_t> dependantStart_;  // slot -> offset, slot count + 1 entries
    std::vector<std::uint32_t> dependantList_;   // slots
    std::vector<std::uint32_t> level_;           // slot -> 0 for writable, else 1 + deepest calculated read
    std::vector<std::uint8_t> stack_;            // evaluation stack, as deep as the longest program

    // Propagation: properties wait in one bucket per level. A property's readers all have a
    // higher level, so emptying the buckets in level order evaluates each queued property once,
    // after everything it reads has settled - the same results as taking them by rank from a
    // heap, in constant time per property. 64-bit epochs cannot wrap in a player that runs for
    // weeks.
    std::uint64_t epoch_ = 0;
    std::vector<std::uint64_t> changeStamp_;  // by slot
    std::vector<std::uint64_t> queuedStamp_;  // by slot
    std::vector<std::uint8_t> oldValue_;      // by slot
    std::vector<std::uint32_t> changed_;      // slots
    std::vector<std::uint32_t> bucketStart_;  // level -> offset into bucketSlots_
    std::vector<std::uint32_t> bucketFill_;   // level -> queued count
    std::vector<std::uint32_t> bucketSlots_;
    std::uint32_t lowestQueued_ = 0;
    std::uint32_t highestQueued_ = 0;

    std::uint64_t batchEpoch_ = 0;
    bool batchActive_ = false;
    std::vector<std::uint64_t> batchStamp_;  // by slot
    std::vector<std::uint8_t> batchOld_;     // by slot
    std::vector<std::uint32_t> batchList_;   // indices, in order of first change

    std::uint64_t evaluationCount_ = 0;
};

}  // namespace sonnarius::logic
