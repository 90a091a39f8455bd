/*
 * Evaluates boolean properties that are either inputs or expressions over other properties,
 * recomputing only what a change can reach. compile turns the expressions into table-driven steps,
 * places the properties in slots by dependency level and lists the readers of each slot.
 * applyInputs then sets inputs, queues their readers in one bucket per level and works upwards
 * until no queued reader is left. Callers use property indices while the inner arrays mostly go by
 * slot; slotOf_ and indexAt_ translate. Adding a property makes a new compile necessary before
 * inputs can be set.
 */
#include "player/logic/digital_engine.h"

#include <algorithm>
#include <stdexcept>

#include "player/logic/change_source.h"
#include "player/logic/dependency_order.h"
#include "player/logic/digital_expression.h"

namespace sonnarius::logic {
namespace {

// Truth tables over (x, y, l) = (second value, top value, loaded value), bit x * 4 + y * 2 + l.
constexpr std::uint8_t kLoadTable = 0xAA;  // l
constexpr std::uint8_t kNotTable = 0x33;   // !y
constexpr std::uint8_t kAndTable = 0xC0;   // x && y
constexpr std::uint8_t kOrTable = 0xFC;    // x || y
constexpr std::uint8_t kXorTable = 0x3C;   // x ^ y

}  // namespace

// The last field is the change in stack depth: a load pushes a value, Not replaces the top, and
// the binary operations turn two values into one. Steps other than loads name slot 0, whose value
// cannot affect them because their tables ignore l.
DigitalEngine::Step DigitalEngine::stepFor(const DigitalInstruction& in, const std::vector<std::uint32_t>& slotOf) {
    switch (in.op) {
        case DigitalOp::Load: return {slotOf[in.index], kLoadTable, 1};
        case DigitalOp::Not: return {0, kNotTable, 0};
        case DigitalOp::And: return {0, kAndTable, -1};
        case DigitalOp::Or: return {0, kOrTable, -1};
        case DigitalOp::Xor: return {0, kXorTable, -1};
    }
    return {0, kLoadTable, 1};
}

// The new property takes the next index and, until compile places it, the last slot. An empty or
// repeated path throws before anything is appended, so the parallel arrays stay equally long.
std::uint32_t DigitalEngine::add(std::string_view path, std::string_view expression, bool isInput, bool initialValue) {
    const auto index = static_cast<std::uint32_t>(properties_.size());
    if (path.empty() || !names_.insert(path, index))
        throw std::invalid_argument("Duplicate or empty property ID: " + std::string(path));
    DigitalProperty property;
    property.name = std::string(path);
    property.expression = std::string(expression);
    property.isInput = isInput;
    properties_.push_back(std::move(property));
    slotOf_.push_back(static_cast<std::uint32_t>(values_.size()));
    indexAt_.push_back(index);
    values_.push_back(initialValue ? 1 : 0);
    compiled_ = false;
    return index;
}

std::uint32_t DigitalEngine::addInput(std::string_view path, bool initialValue) {
    return add(path, {}, true, initialValue);
}

std::uint32_t DigitalEngine::addCalculated(std::string_view path, std::string_view expression) {
    return add(path, expression, false, false);
}

bool DigitalEngine::compile(std::vector<Diagnostic>& diagnostics) {
    diagnostics.clear();
    compiled_ = false;
    evaluationOrder_.clear();
    for (auto& p : properties_) {
        p.program.clear();
        p.dependencies.clear();
    }
    const std::uint32_t count = propertyCount();
    for (auto& p : properties_) {
        if (p.isInput) continue;
        if (auto error = compileDigitalExpression(p.expression, names_, p.program, p.dependencies))
            diagnostics.push_back({p.name + ": " + *error});
    }
    // The cycle search needs complete dependency lists, so the syntax errors of all properties are
    // gathered and returned first.
    if (!diagnostics.empty()) return false;

    if (auto cycle = orderProperties(properties_, evaluationOrder_)) {
        diagnostics.push_back({"Combinational cycle: " + *cycle});
        return false;
    }

    placeSlots();

    // Flatten the programs in slot order so propagation walks contiguous memory.
    code_.clear();
    codeStart_.assign(count + 1, 0);
    std::size_t longest = 1;
    for (std::uint32_t slot = 0; slot < count; ++slot) {
        codeStart_[slot] = static_cast<std::uint32_t>(code_.size());
        const auto& program = properties_[indexAt_[slot]].program;
        for (const DigitalInstruction& in : program) code_.push_back(stepFor(in, slotOf_));
        longest = std::max(longest, program.size());
    }
    codeStart_[count] = static_cast<std::uint32_t>(code_.size());
    stack_.assign(longest + 2, 0);  // two cells below the bottom for the steps' x and y
    buildTruthTables();

    // Dependency order means that what a program reads is already up to date. Values are written
    // directly, so this first evaluation enters no change list.
    for (std::uint32_t i : evaluationOrder_) values_[slotOf_[i]] = evaluate(slotOf_[i]) ? 1 : 0;

    std::vector<std::vector<std::uint32_t>> readers(count);
    for (std::uint32_t i = 0; i < count; ++i)
        for (std::uint32_t d : properties_[i].dependencies) readers[slotOf_[d]].push_back(slotOf_[i]);
    dependantStart_.assign(count + 1, 0);
    dependantList_.clear();
    for (std::uint32_t slot = 0; slot < count; ++slot) {
        auto& list = readers[slot];
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        dependantStart_[slot] = static_cast<std::uint32_t>(dependantList_.size());
        dependantList_.insert(dependantList_.end(), list.begin(), list.end());
    }
    dependantStart_[count] = static_cast<std::uint32_t>(dependantList_.size());

    // One bucket per level, as large as the number of properties on that level.
    const std::uint32_t levels = count == 0 ? 1 : *std::max_element(level_.begin(), level_.end()) + 1;
    bucketStart_.assign(levels + 1, 0);
    // Sizes are counted one entry further on so that the running sum turns them into starts:
    // properties on levels 0, 0 and 1 give 0, 2, 1 and then 0, 2, 3.
    for (std::uint32_t slot = 0; slot < count; ++slot) ++bucketStart_[level_[slot] + 1];
    for (std::uint32_t l = 0; l < levels; ++l) bucketStart_[l + 1] += bucketStart_[l];
    bucketFill_.assign(levels, 0);
    bucketSlots_.assign(count, 0);

    sourceTags_.assign(count, 0);
    // A stamp of 0 matches no epoch in use, since applyInputs and beginBatch raise their epoch
    // before anything is stamped.
    epoch_ = 0;
    batchEpoch_ = 0;
    batchActive_ = false;
    changeStamp_.assign(count, 0);
    queuedStamp_.assign(count, 0);
    oldValue_.assign(count, 0);
    batchStamp_.assign(count, 0);
    batchOld_.assign(count, 0);
    // Each property enters these lists at most once per propagation or batch, so this capacity
    // is never exceeded and propagation never allocates.
    changed_.clear();
    changed_.reserve(count);
    batchList_.clear();
    batchList_.reserve(count);
    compiled_ = true;
    return true;
}

// An input has level 0 and a calculated property one more than the highest level it reads, but at
// least 1: if b reads input a, and c reads a and b, their levels are 1 and 2. evaluationOrder_
// must be filled first, so that a dependency's level is known before its reader's.
void DigitalEngine::placeSlots() {
    const std::uint32_t count = propertyCount();
    std::vector<std::uint32_t> levelOf(count, 0);
    for (std::uint32_t i : evaluationOrder_) {
        std::uint32_t level = 1;
        for (std::uint32_t d : properties_[i].dependencies) level = std::max(level, levelOf[d] + 1);
        levelOf[i] = level;
    }
    // Writable properties first in index order, then calculated ones by level, by the property
    // they read first and by index.
    std::vector<std::uint32_t> order(count);
    for (std::uint32_t i = 0; i < count; ++i) order[i] = i;
    const auto firstRead = [&](std::uint32_t i) {
        const auto& deps = properties_[i].dependencies;
        return deps.empty() ? 0u : deps.front();
    };
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (levelOf[a] != levelOf[b]) return levelOf[a] < levelOf[b];
        if (levelOf[a] == 0) return false;
        return firstRead(a) < firstRead(b);
    });
    std::vector<std::uint8_t> values(count);
    // slotOf_ still holds the old placement here, so the values must be carried over before the
    // loop below rewrites it. This is how inputs keep their values across a new compile.
    for (std::uint32_t slot = 0; slot < count; ++slot) values[slot] = values_[slotOf_[order[slot]]];
    values_ = std::move(values);
    indexAt_ = order;
    level_.assign(count, 0);
    for (std::uint32_t slot = 0; slot < count; ++slot) {
        slotOf_[order[slot]] = slot;
        level_[slot] = levelOf[order[slot]];
    }
}

std::uint32_t DigitalEngine::indexOf(std::string_view path) const {
    if (auto index = names_.find(path)) return *index;
    throw std::out_of_range("Unknown property: " + std::string(path));
}

std::optional<std::uint32_t> DigitalEngine::find(std::string_view path) const noexcept { return names_.find(path); }

bool DigitalEngine::value(std::uint32_t index) const {
    if (index >= slotOf_.size()) throw std::out_of_range("Digital property index out of range");
    return values_[slotOf_[index]] != 0;
}

const DigitalProperty& DigitalEngine::property(std::uint32_t index) const {
    if (index >= properties_.size()) throw std::out_of_range("Digital property index out of range");
    return properties_[index];
}

bool DigitalEngine::isInput(std::uint32_t index) const noexcept {
    return index < properties_.size() && properties_[index].isInput;
}

// Before the first successful compile there are no tags, so the calling thread's current one is
// returned, as it is for an index out of range.
std::uint8_t DigitalEngine::changeSource(std::uint32_t index) const noexcept {
    if (index >= sourceTags_.size()) return currentChangeSource();
    return sourceTags_[index];
}

// Example with a = 1 and b = 0 for the program a, b, Not, And: the loads leave 1, 0; Not sees y =
// 0 and makes that 1, 1; And finds x = 1 and y = 1, drops one level and leaves 1 in the bottom
// cell, which is the result.
bool DigitalEngine::runSteps(std::uint32_t slot, const std::uint8_t* values) noexcept {
    // Branch-free: every step reads the same three inputs and looks its result up in its table,
    // so the interpreter does not stall on mispredicted operation switches.
    std::uint8_t* stack = stack_.data() + 2;
    std::ptrdiff_t top = 0;
    const Step* it = code_.data() + codeStart_[slot];
    const Step* end = code_.data() + codeStart_[slot + 1];
    for (; it != end; ++it) {
        const unsigned bit = (static_cast<unsigned>(stack[top - 2]) << 2) |
                             (static_cast<unsigned>(stack[top - 1]) << 1) | values[it->index];
        top += it->delta;
        stack[top - 1] = (it->table >> bit) & 1;
    }
    return stack[0] != 0;
}

// The values read form a row number, and that row's bit in the truth table is the result. For "a
// and not b" with a as bit 0, only row 1 is true, so the table is 2. Values must be exactly 0 or
// 1, or they would spill into other bits of the row.
bool DigitalEngine::evaluate(std::uint32_t slot) noexcept {
    const std::uint8_t count = readCount_[slot];
    if (count == kRunsSteps) return runSteps(slot, values_.data());
    const std::uint32_t* read = reads_.data() + readStart_[slot];
    unsigned row = 0;
    for (std::uint8_t i = 0; i < count; ++i) row |= static_cast<unsigned>(values_[read[i]]) << i;
    return (truthTable_[slot] >> row) & 1;
}

// Runs each calculated program over every combination of its distinct reads and keeps one result
// bit per row. Programs with too many reads stay at kRunsSteps, which makes evaluate interpret
// them.
void DigitalEngine::buildTruthTables() {
    const std::uint32_t count = propertyCount();
    truthTable_.assign(count, 0);
    readStart_.assign(count, 0);
    readCount_.assign(count, kRunsSteps);
    reads_.clear();
    // Scratch values in which only the slots a program reads are set, row by row.
    std::vector<std::uint8_t> scratch(count, 0);
    for (std::uint32_t slot = 0; slot < count; ++slot) {
        if (properties_[indexAt_[slot]].isInput) continue;
        std::vector<std::uint32_t> distinct;
        for (std::uint32_t k = codeStart_[slot]; k < codeStart_[slot + 1]; ++k) {
            if (code_[k].table != kLoadTable) continue;
            if (std::find(distinct.begin(), distinct.end(), code_[k].index) == distinct.end())
                distinct.push_back(code_[k].index);
        }
        // The table has 64 bits, so kTabledReads must not exceed six. An expression without reads
        // has the single row 0, which holds its constant.
        if (distinct.size() > kTabledReads) continue;
        std::uint64_t table = 0;
        for (unsigned row = 0; row < (1u << distinct.size()); ++row) {
            for (std::size_t i = 0; i < distinct.size(); ++i) scratch[distinct[i]] = (row >> i) & 1;
            if (runSteps(slot, scratch.data())) table |= std::uint64_t{1} << row;
        }
        for (std::uint32_t read : distinct) scratch[read] = 0;
        truthTable_[slot] = table;
        readStart_[slot] = static_cast<std::uint32_t>(reads_.size());
        readCount_[slot] = static_cast<std::uint8_t>(distinct.size());
        reads_.insert(reads_.end(), distinct.begin(), distinct.end());
    }
}

// Returns whether the value changed, which decides if readers are queued. Only the first change in
// a call or batch lists the property and records its old value, so that value is the one from
// before the call or batch. changed_ holds slots, batchList_ property indices.
bool DigitalEngine::assign(std::uint32_t slot, bool newValue) noexcept {
    const std::uint8_t next = newValue ? 1 : 0;
    const std::uint8_t current = values_[slot];
    if (next == current) return false;
    if (changeStamp_[slot] != epoch_) {
        changeStamp_[slot] = epoch_;
        changed_.push_back(slot);
        oldValue_[slot] = current;
    }
    if (batchActive_ && batchStamp_[slot] != batchEpoch_) {
        batchStamp_[slot] = batchEpoch_;
        batchList_.push_back(indexAt_[slot]);
        batchOld_[slot] = current;
    }
    values_[slot] = next;
    return true;
}

void DigitalEngine::queueDependants(std::uint32_t slot) noexcept {
    const std::uint32_t* it = dependantList_.data() + dependantStart_[slot];
    const std::uint32_t* end = dependantList_.data() + dependantStart_[slot + 1];
    for (; it != end; ++it) {
        const std::uint32_t reader = *it;
        // One entry per epoch keeps a reader with several changed dependencies from being
        // evaluated twice, and keeps its bucket, sized for the level's properties, from
        // overflowing.
        if (queuedStamp_[reader] == epoch_) continue;
        queuedStamp_[reader] = epoch_;
        const std::uint32_t level = level_[reader];
        bucketSlots_[bucketStart_[level] + bucketFill_[level]++] = reader;
        lowestQueued_ = std::min(lowestQueued_, level);
        highestQueued_ = std::max(highestQueued_, level);
    }
}

bool DigitalEngine::setInput(std::uint32_t index, bool value) {
    const DigitalAssignment assignment{index, value};
    return applyInputs(std::span<const DigitalAssignment>(&assignment, 1));
}

bool DigitalEngine::applyInputs(std::span<const DigitalAssignment> assignments) {
    if (!compiled_) return false;
    // All or nothing: one index that is not an input refuses the whole list before anything is
    // changed.
    for (const auto& a : assignments)
        if (!isInput(a.index)) return false;

    ++epoch_;
    changed_.clear();
    // A lowest level past the last bucket and a highest of 0 make the loop below do nothing when
    // no input changes.
    lowestQueued_ = static_cast<std::uint32_t>(bucketFill_.size());
    highestQueued_ = 0;
    // The inputs are all set before a reader runs. If a and b go from 1, 0 to 0, 1, a reader
    // computing a xor b is evaluated once, with both new values, and stays 1, so it queues no
    // readers of its own.
    for (const auto& a : assignments) {
        const std::uint32_t slot = slotOf_[a.index];
        if (assign(slot, a.value)) queueDependants(slot);
    }
    // Readers are always on a higher level than what they read, so a level is complete before
    // it is taken, and queueing only ever raises highestQueued_ beyond the current level.
    for (std::uint32_t level = lowestQueued_; level <= highestQueued_ && level < bucketFill_.size(); ++level) {
        const std::uint32_t* bucket = bucketSlots_.data() + bucketStart_[level];
        for (std::uint32_t k = 0; k < bucketFill_[level]; ++k) {
            const std::uint32_t slot = bucket[k];
            ++evaluationCount_;
            if (assign(slot, evaluate(slot))) queueDependants(slot);
        }
        bucketFill_[level] = 0;
    }
    // Only net changes take the caller's tag; a change undone within the call keeps the old one.
    const std::uint8_t tag = currentChangeSource();
    for (std::uint32_t slot : changed_)
        if (values_[slot] != oldValue_[slot]) sourceTags_[indexAt_[slot]] = tag;
    return true;
}

void DigitalEngine::beginBatch() noexcept {
    // A new epoch makes the older stamps stale at once, without clearing the array.
    ++batchEpoch_;
    batchList_.clear();
    batchActive_ = true;
}

std::vector<std::uint32_t> DigitalEngine::batchChanges() const {
    std::vector<std::uint32_t> list = batchList_;
    std::sort(list.begin(), list.end());
    return list;
}

std::span<const std::uint32_t> DigitalEngine::sortedBatchChanges() noexcept {
    // Sorting in place is harmless to a running batch, because assign finds duplicates by stamp
    // and not by position. The returned view changes with the next batch entry or beginBatch.
    std::sort(batchList_.begin(), batchList_.end());
    return batchList_;
}

}  // namespace sonnarius::logic
