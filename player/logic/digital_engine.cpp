#include "player/logic/digital_engine.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "player/logic/change_source.h"
#include "player/logic/dependency_order.h"
#include "player/logic/digital_expression.h"

namespace sonnarius::logic {

std::uint32_t DigitalEngine::add(std::string_view path, std::string_view expression, bool isInput,
                                 bool initialValue) {
    const auto index = static_cast<std::uint32_t>(properties_.size());
    if (path.empty() || !names_.insert(path, index))
        throw std::invalid_argument("Duplicate or empty property ID: " + std::string(path));
    DigitalProperty property;
    property.name = std::string(path);
    property.expression = std::string(expression);
    property.isInput = isInput;
    properties_.push_back(std::move(property));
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
    if (!diagnostics.empty()) return false;

    DependencyGraph graph;
    graph.count = count;
    graph.isCalculated = [this](std::uint32_t i) { return !properties_[i].isInput; };
    graph.dependencies = [this](std::uint32_t i) {
        return std::span<const std::uint32_t>(properties_[i].dependencies);
    };
    graph.name = [this](std::uint32_t i) { return std::string_view(properties_[i].name); };
    if (auto cycle = orderByDependencies(graph, evaluationOrder_)) {
        diagnostics.push_back({"Combinational cycle: " + *cycle});
        return false;
    }

    // Flatten the programs so propagation walks contiguous memory.
    code_.clear();
    codeStart_.assign(count + 1, 0);
    std::size_t longest = 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        codeStart_[i] = static_cast<std::uint32_t>(code_.size());
        const auto& program = properties_[i].program;
        code_.insert(code_.end(), program.begin(), program.end());
        longest = std::max(longest, program.size());
    }
    codeStart_[count] = static_cast<std::uint32_t>(code_.size());
    stack_.assign(longest, 0);

    for (std::uint32_t i : evaluationOrder_) values_[i] = evaluate(i) ? 1 : 0;

    rank_.assign(count, 0);
    for (std::uint32_t r = 0; r < evaluationOrder_.size(); ++r) rank_[evaluationOrder_[r]] = r;

    std::vector<std::vector<std::uint32_t>> readers(count);
    for (std::uint32_t i = 0; i < count; ++i)
        for (std::uint32_t d : properties_[i].dependencies) readers[d].push_back(i);
    dependantStart_.assign(count + 1, 0);
    dependantList_.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        auto& list = readers[i];
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        dependantStart_[i] = static_cast<std::uint32_t>(dependantList_.size());
        dependantList_.insert(dependantList_.end(), list.begin(), list.end());
    }
    dependantStart_[count] = static_cast<std::uint32_t>(dependantList_.size());

    sourceTags_.assign(count, 0);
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
    heap_.clear();
    heap_.reserve(evaluationOrder_.size());
    batchList_.clear();
    batchList_.reserve(count);
    compiled_ = true;
    return true;
}

std::uint32_t DigitalEngine::indexOf(std::string_view path) const {
    if (auto index = names_.find(path)) return *index;
    throw std::out_of_range("Unknown property: " + std::string(path));
}

std::optional<std::uint32_t> DigitalEngine::find(std::string_view path) const noexcept {
    return names_.find(path);
}

bool DigitalEngine::value(std::uint32_t index) const {
    if (index >= values_.size()) throw std::out_of_range("Digital property index out of range");
    return values_[index] != 0;
}

const DigitalProperty& DigitalEngine::property(std::uint32_t index) const {
    if (index >= properties_.size()) throw std::out_of_range("Digital property index out of range");
    return properties_[index];
}

bool DigitalEngine::isInput(std::uint32_t index) const noexcept {
    return index < properties_.size() && properties_[index].isInput;
}

std::span<const std::uint32_t> DigitalEngine::dependants(std::uint32_t index) const {
    if (!compiled_ || index >= propertyCount()) return {};
    return std::span<const std::uint32_t>(dependantList_)
        .subspan(dependantStart_[index], dependantStart_[index + 1] - dependantStart_[index]);
}

std::uint8_t DigitalEngine::changeSource(std::uint32_t index) const noexcept {
    if (index >= sourceTags_.size()) return currentChangeSource();
    return sourceTags_[index];
}

bool DigitalEngine::evaluate(std::uint32_t index) noexcept {
    std::uint8_t* stack = stack_.data();
    std::size_t top = 0;
    const DigitalInstruction* it = code_.data() + codeStart_[index];
    const DigitalInstruction* end = code_.data() + codeStart_[index + 1];
    for (; it != end; ++it) {
        switch (it->op) {
            case DigitalOp::Load: stack[top++] = values_[it->index]; break;
            case DigitalOp::Not: stack[top - 1] ^= 1; break;
            case DigitalOp::And: --top; stack[top - 1] &= stack[top]; break;
            case DigitalOp::Or: --top; stack[top - 1] |= stack[top]; break;
            case DigitalOp::Xor: --top; stack[top - 1] ^= stack[top]; break;
        }
    }
    return stack[0] != 0;
}

bool DigitalEngine::assign(std::uint32_t index, bool newValue) noexcept {
    const std::uint8_t next = newValue ? 1 : 0;
    const std::uint8_t current = values_[index];
    if (next == current) return false;
    if (changeStamp_[index] != epoch_) {
        changeStamp_[index] = epoch_;
        changed_.push_back(index);
        oldValue_[index] = current;
    }
    if (batchActive_ && batchStamp_[index] != batchEpoch_) {
        batchStamp_[index] = batchEpoch_;
        batchList_.push_back(index);
        batchOld_[index] = current;
    }
    values_[index] = next;
    return true;
}

void DigitalEngine::pushRank(std::uint32_t rank) noexcept {
    heap_.push_back(rank);
    std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
}

std::uint32_t DigitalEngine::popRank() noexcept {
    std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
    const std::uint32_t rank = heap_.back();
    heap_.pop_back();
    return rank;
}

void DigitalEngine::queueDependants(std::uint32_t index) noexcept {
    const std::uint32_t* it = dependantList_.data() + dependantStart_[index];
    const std::uint32_t* end = dependantList_.data() + dependantStart_[index + 1];
    for (; it != end; ++it) {
        if (queuedStamp_[*it] == epoch_) continue;
        queuedStamp_[*it] = epoch_;
        pushRank(rank_[*it]);
    }
}

bool DigitalEngine::setInput(std::uint32_t index, bool value) {
    const DigitalAssignment assignment{index, value};
    return applyInputs(std::span<const DigitalAssignment>(&assignment, 1));
}

bool DigitalEngine::applyInputs(std::span<const DigitalAssignment> assignments) {
    if (!compiled_) return false;
    for (const auto& a : assignments)
        if (!isInput(a.index)) return false;

    ++epoch_;
    changed_.clear();
    heap_.clear();
    for (const auto& a : assignments)
        if (assign(a.index, a.value)) queueDependants(a.index);
    while (!heap_.empty()) {
        const std::uint32_t j = evaluationOrder_[popRank()];
        ++evaluationCount_;
        if (assign(j, evaluate(j))) queueDependants(j);
    }
    // Only net changes take the caller's tag; a change undone within the call keeps the old one.
    const std::uint8_t tag = currentChangeSource();
    for (std::uint32_t i : changed_)
        if (values_[i] != oldValue_[i]) sourceTags_[i] = tag;
    return true;
}

void DigitalEngine::beginBatch() noexcept {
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
    std::sort(batchList_.begin(), batchList_.end());
    return batchList_;
}

}  // namespace sonnarius::logic
