#pragma once
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "player/logic/logic_document.h"
#include "player/logic/runtime_change.h"

namespace sonnarius::logic {

struct PipeBinding {
    std::string rankId;
    std::int32_t note = 0;
    std::string path;  // entity id + ".active"
};

struct PipeEvent {
    bool release = false;
    std::int32_t binding = 0;
};

// One (path, value) pair of a digital transaction; the path is viewed, not copied.
struct PathValue {
    std::string_view path;
    bool value = false;
};

inline constexpr std::uint64_t kAnalogTickUs = 5000;

// The calling thread's key velocity, -1 outside a key event.
std::int32_t currentKeyVelocity() noexcept;
void restoreKeyVelocity(std::int32_t saved) noexcept;

// The loaded logic of one organ at play time. Writes are applied at a logic time, timed rules
// and exclusive groups are settled up to it, analog calculated properties follow on a 5000 µs
// grid, and every net change is recorded; the flush hands the records to the change callback and
// queues pipe events. Every write refuses (false, nothing changed) rather than raising. After
// load nothing on the write path allocates in the normal case: scratch lists are sized then.
class LogicRuntime {
public:
    using ChangeCallback = std::function<void(const RuntimeChange&)>;

    LogicRuntime();

    bool load(const std::string& text, std::vector<Diagnostic>& diagnostics);
    bool loadAndBindPipes(const std::string& text, std::vector<Diagnostic>& diagnostics);
    void buildNameTables(std::vector<std::string>& digitalNames, std::vector<std::string>& analogNames) const;

    bool loaded() const { return loaded_; }
    std::uint64_t timeUs() const { return time_; }
    std::uint64_t nextAnalogTickUs() const { return nextTick_; }
    std::uint64_t batchSerial() const { return batch_; }
    // True when logic time must follow the wall clock: a timed rule or an analog property exists.
    bool needsRealTime() const;

    bool getDigital(std::string_view path, bool& out) const;
    bool getAnalog(std::string_view path, double& out) const;
    // True when the path names a writable digital property.
    bool isKnownInput(std::string_view path) const;

    bool applyBatch(std::span<const PathValue> pairs, std::uint64_t t);
    bool setDigital(std::string_view path, bool value, std::uint64_t t);
    bool setAnalog(std::string_view path, double value, std::uint64_t t);
    bool advanceTo(std::uint64_t t);
    void flushChanges();
    bool advanceAndFlush(std::uint64_t t);
    bool setInputAndFlush(std::string_view path, bool value, std::uint64_t t);
    bool setAnalogAndFlush(std::string_view path, double value, std::uint64_t t);
    bool applyBatchAndFlush(std::span<const PathValue> pairs, std::uint64_t t);
    // The same reads and writes by digital property index, for callers that resolved their
    // paths once at set-up (the engine bridge): no path is hashed. An index that names no
    // writable property refuses the whole batch, as an unknown path does.
    bool getDigitalAt(std::uint32_t index, bool& out) const;
    // An analog property by the index `analog().find` gave at set-up: no hashing, nothing
    // allocated, nothing thrown (the block reads swell pedals this way).
    bool getAnalogAt(std::uint32_t index, double& out) const noexcept;
    bool applyAssignmentsAndFlush(std::span<const DigitalAssignment> assignments, std::uint64_t t);
    // The same without the flush, for a caller that flushes once after its batches (the setter's
    // commands in a block); an empty batch changes nothing and succeeds.
    bool applyAssignmentBatch(std::span<const DigitalAssignment> assignments, std::uint64_t t);
    bool keyEvent(std::string_view manualName, std::int32_t note, bool down, std::int32_t velocity, std::uint64_t t);

    void setChangeCallback(ChangeCallback callback) { callback_ = std::move(callback); }
    void snapshot(std::vector<bool>& digital, std::vector<double>& analog) const;

    const std::vector<RuntimeChange>& pendingChanges() const { return changes_; }
    const std::vector<PipeBinding>& pipeBindings() const { return bindings_; }
    const std::vector<PipeEvent>& pipeEvents() const { return pipeEvents_; }
    void clearPipeEvents() { pipeEvents_.clear(); }

    const std::vector<LogicEntity>& entities() const { return entities_; }
    const DigitalEngine& digital() const { return digital_; }
    const AnalogEngine& analog() const { return analog_; }

private:
    void takeAnalogSnapshot();
    void takeDigitalSnapshot();
    void recordBatchChanges(std::uint64_t t);
    void recordChanges(std::uint64_t t);
    void appendAnalogChanges(std::uint64_t t);
    void append(std::int32_t kind, std::uint32_t index, double oldValue, double newValue, std::uint64_t t);
    bool settleBatch(std::uint64_t t, bool evaluateAnalog);
    bool collectAssignments(std::span<const PathValue> pairs);
    bool applyAssignments(std::span<const DigitalAssignment> assignments, std::uint64_t t);

    std::vector<LogicEntity> entities_;
    DigitalEngine digital_;
    AnalogEngine analog_;
    TimedEngine timed_;

    bool loaded_ = false;
    std::uint64_t time_ = 0;
    std::uint64_t nextTick_ = kAnalogTickUs;
    std::uint64_t batch_ = 0;
    std::vector<std::string> digitalNames_;
    std::vector<std::string> analogNames_;
    std::vector<RuntimeChange> changes_;

    std::vector<PipeBinding> bindings_;
    std::vector<std::int32_t> bindingOfDigital_;  // per digital index, the binding or -1
    std::vector<PipeEvent> pipeEvents_;
    ChangeCallback callback_;

    // Scratch, sized at load.
    std::vector<DigitalAssignment> assignments_;
    std::vector<double> analogSnapshot_;
    std::vector<std::uint8_t> digitalSnapshot_;
    std::string keyPath_;
};

// The flush as a free function, for callers that hold only the runtime.
void flushLogicChanges(LogicRuntime& runtime);

}  // namespace sonnarius::logic
