/*
 * Runs loaded logic along a logic time that never moves back except when a load resets it to 0. A
 * write first advances to its own time, passing the analog grid points on the way, then changes
 * its inputs and records each property whose value differs before and after. Records gather in
 * changes_ until a flush hands them to the callback and turns those of bound pipes into pipe
 * events. The writes share the scratch lists, so one pass must have recorded its changes before
 * the next takes its snapshot.
 */
#include "player/logic/logic_runtime.h"

#include <cmath>
#include <utility>

#include "player/logic/change_source.h"
#include "player/logic/pipe_entity_id.h"

namespace sonnarius::logic {

namespace {
// The velocity of the key this thread is handling, -1 outside a key: keyEvent sets it and puts the
// previous value back on its way out, so it is context of one call, not state of the process.
thread_local std::int32_t tKeyVelocity = -1;
// Value of nextTick_ once the grid has reached the end of the 64-bit range; advanceTo then looks
// for no more grid points.
constexpr std::uint64_t kNoTick = std::numeric_limits<std::uint64_t>::max();

// Judges single bytes by ASCII range, whatever the locale, so a two-byte UTF-8 letter in a manual
// name turns into two underscores.
bool isIdentifierByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
}  // namespace

std::int32_t currentKeyVelocity() noexcept { return tKeyVelocity; }
// Sets the value outright, so keyEvent uses it both to enter a key's velocity and to put the saved
// one back.
void restoreKeyVelocity(std::int32_t saved) noexcept { tKeyVelocity = saved; }

// Lets keyEvent build paths of up to 256 characters without allocating.
LogicRuntime::LogicRuntime() { keyPath_.reserve(256); }

// Reads into a local definition, so a document that cannot be read leaves the present logic, time
// and pending changes as they were.
bool LogicRuntime::load(const std::string& text, std::vector<Diagnostic>& diagnostics) {
    LogicDefinition definition;
    if (!readLogicJson(definition, text, diagnostics)) return false;
    entities_ = std::move(definition.entities);
    digital_ = std::move(definition.digital);
    analog_ = std::move(definition.analog);
    timed_ = std::move(definition.timed);
    loaded_ = true;
    time_ = 0;
    nextTick_ = kAnalogTickUs;
    // Needs the engines and entities moved in above, since it sizes the tables by property count
    // and asks the engines for each index.
    buildNameTables(digitalNames_, analogNames_);
    changes_.clear();
    batch_ = 0;
    const std::size_t properties = digital_.propertyCount() + analog_.propertyCount();
    // A time advance may record several grid points before the next flush.
    changes_.reserve(properties * 4 + 64);
    assignments_.reserve(digital_.propertyCount());
    analogSnapshot_.resize(analog_.propertyCount());
    digitalSnapshot_.resize(digital_.propertyCount());
    // Indexes of the former logic mean nothing in the new one, so no property has a binding until
    // loadAndBindPipes fills the table.
    bindingOfDigital_.assign(digital_.propertyCount(), -1);
    // This first settle runs outside a recording pass, so what it changes produces no change
    // records.
    return timed_.settle(digital_, analog_, 0);
}

// Builds the reverse of the engines' path look-up, from index to path, so that append can name a
// change. Entity "a" with property "b" gives "a.b", looked up in the digital engine for type 0 and
// in the analog engine otherwise. An index that no entity property leads to keeps an empty name.
void LogicRuntime::buildNameTables(std::vector<std::string>& digitalNames,
                                   std::vector<std::string>& analogNames) const {
    digitalNames.assign(digital_.propertyCount(), std::string());
    analogNames.assign(analog_.propertyCount(), std::string());
    for (const LogicEntity& entity : entities_) {
        for (const LogicProperty& property : entity.properties) {
            std::string path = entity.id + "." + property.name;
            if (property.type == 0) {
                if (auto index = digital_.find(path)) digitalNames[*index] = std::move(path);
            } else if (auto index = analog_.find(path)) {
                analogNames[*index] = std::move(path);
            }
        }
    }
}

// Lists the bindings in document order. An entity of another type, with an id that does not parse
// or without a digital "active" property is passed over silently and does not fail the load.
bool LogicRuntime::loadAndBindPipes(const std::string& text, std::vector<Diagnostic>& diagnostics) {
    if (!load(text, diagnostics)) return false;
    bindings_.clear();
    bindingOfDigital_.assign(digital_.propertyCount(), -1);
    pipeEvents_.clear();
    for (const LogicEntity& entity : entities_) {
        if (entity.type != "pipe") continue;
        PipeBinding binding;
        if (!parsePipeEntityId(entity.id, binding.rankId, binding.note)) continue;
        binding.path = entity.id + ".active";
        bool active = false;
        if (!getDigital(binding.path, active)) continue;
        const auto index = static_cast<std::int32_t>(bindings_.size());
        const std::uint32_t property = *digital_.find(binding.path);
        // Should two entities lead to the same property, the first binding keeps it.
        if (bindingOfDigital_[property] < 0) bindingOfDigital_[property] = index;
        bindings_.push_back(std::move(binding));
        // A pipe already active after the load has no change record to announce it, so its press
        // is queued here.
        if (active) pipeEvents_.push_back({false, index});
    }
    // Room for a press and a release of each binding plus 64 spare: 100 bindings give 264.
    pipeEvents_.reserve(bindings_.size() * 2 + 64);
    changes_.clear();
    return true;
}

bool LogicRuntime::needsRealTime() const { return loaded_ && (timed_.ruleCount() > 0 || analog_.propertyCount() > 0); }

// Leaves out untouched when it returns false, as do the other three readers below.
bool LogicRuntime::getDigital(std::string_view path, bool& out) const {
    if (!loaded_) return false;
    const auto index = digital_.find(path);
    if (!index) return false;
    out = digital_.value(*index);
    return true;
}

bool LogicRuntime::getDigitalAt(std::uint32_t index, bool& out) const {
    if (!loaded_ || index >= digital_.propertyCount()) return false;
    out = digital_.value(index);
    return true;
}

bool LogicRuntime::getAnalogAt(std::uint32_t index, double& out) const noexcept {
    if (!loaded_ || index >= analog_.propertyCount()) return false;
    out = analog_.value(index);
    return true;
}

bool LogicRuntime::getAnalog(std::string_view path, double& out) const {
    if (!loaded_) return false;
    const auto index = analog_.find(path);
    if (!index) return false;
    out = analog_.value(*index);
    return true;
}

bool LogicRuntime::isKnownInput(std::string_view path) const {
    if (!loaded_) return false;
    const auto index = digital_.find(path);
    return index && digital_.isInput(*index);
}

// Must run before a pass alters the analog engine, because appendAnalogChanges compares against
// these values.
void LogicRuntime::takeAnalogSnapshot() {
    for (std::uint32_t i = 0; i < analogSnapshot_.size(); ++i) analogSnapshot_[i] = analog_.value(i);
}

// Needed only by setAnalog, which opens no digital batch that would hold the old values.
void LogicRuntime::takeDigitalSnapshot() {
    for (std::uint32_t i = 0; i < digitalSnapshot_.size(); ++i) {
        digitalSnapshot_[i] = digital_.value(i) ? 1 : 0;
    }
}

void LogicRuntime::snapshot(std::vector<bool>& digital, std::vector<double>& analog) const {
    digital.assign(digital_.propertyCount(), false);
    for (std::uint32_t i = 0; i < digital_.propertyCount(); ++i) digital[i] = digital_.value(i);
    analog.assign(analog_.propertyCount(), 0.0);
    for (std::uint32_t i = 0; i < analog_.propertyCount(); ++i) analog[i] = analog_.value(i);
}

// Kind 0 is digital, with values given as 0.0 and 1.0, and kind 1 is analog. The velocity is that
// of the running key event, so changes from grid points passed on the way to the key's time carry
// it too.
void LogicRuntime::append(std::int32_t kind, std::uint32_t index, double oldValue, double newValue, std::uint64_t t) {
    RuntimeChange change;
    change.kind = kind;
    change.path = kind == 0 ? std::string_view(digitalNames_[index]) : std::string_view(analogNames_[index]);
    change.oldValue = oldValue;
    change.newValue = newValue;
    change.timeUs = t;
    change.source = kind == 0 ? digital_.changeSource(index) : analog_.changeSource(index);
    change.batch = batch_;
    change.velocity = tKeyVelocity;
    change.index = index;
    changes_.push_back(change);
}

void LogicRuntime::appendAnalogChanges(std::uint64_t t) {
    for (std::uint32_t i = 0; i < analogSnapshot_.size(); ++i) {
        const double now = analog_.value(i);
        const double before = analogSnapshot_[i];
        if (!(now == before)) append(1, i, before, now, t);  // a NaN on either side is a change
    }
}

// Visits only the digital properties the batch lists as changed. One that went on and off again
// within the batch equals its old value and leaves no record. The serial rises even when nothing
// is recorded, and all records of one pass share it.
void LogicRuntime::recordBatchChanges(std::uint64_t t) {
    ++batch_;
    for (std::uint32_t index : digital_.sortedBatchChanges()) {
        const bool now = digital_.value(index);
        const bool before = digital_.batchOldValue(index);
        if (now != before) append(0, index, before ? 1.0 : 0.0, now ? 1.0 : 0.0, t);
    }
    appendAnalogChanges(t);
}

// Does the same without a digital batch, by comparing every digital property with the snapshot.
void LogicRuntime::recordChanges(std::uint64_t t) {
    ++batch_;
    for (std::uint32_t i = 0; i < digitalSnapshot_.size(); ++i) {
        const bool now = digital_.value(i);
        const bool before = digitalSnapshot_[i] != 0;
        if (now != before) append(0, i, before ? 1.0 : 0.0, now ? 1.0 : 0.0, t);
    }
    appendAnalogChanges(t);
}

// One recording pass at time t: settle timed rules (around an analog evaluation on grid points)
// inside a digital batch, then record the net changes. The batch is closed on every way out.
bool LogicRuntime::settleBatch(std::uint64_t t, bool evaluateAnalog) {
    takeAnalogSnapshot();
    digital_.beginBatch();
    bool ok = timed_.settle(digital_, analog_, t);
    // Settling first lets the evaluation read digital values that are current at t. The evaluation
    // may change analog values that settle is also given, hence the second call.
    if (ok && evaluateAnalog) {
        analog_.evaluateAll(digital_);
        ok = timed_.settle(digital_, analog_, t);
    }
    if (ok) recordBatchChanges(t);
    digital_.setBatchActive(false);
    return ok;
}

// From time 0, a call with t = 12000 runs passes with analog evaluation at 5000 and 10000 and one
// without at 12000, leaving the next tick at 15000. With t = 10000 the loop already ends on t and
// no further pass runs. A failed pass moves neither time_ nor nextTick_, so both stay at the last
// pass that completed.
bool LogicRuntime::advanceTo(std::uint64_t t) {
    if (!loaded_ || t < time_) return false;
    while (nextTick_ != kNoTick && t >= nextTick_) {
        const std::uint64_t tick = nextTick_;
        if (!settleBatch(tick, true)) return false;
        time_ = tick;
        // Keeps the sum below the marker: from kNoTick - 5001 the next tick is kNoTick - 1, while
        // one microsecond later it would be kNoTick itself.
        nextTick_ = tick > kNoTick - 5001 ? kNoTick : tick + kAnalogTickUs;
    }
    if (time_ == t) return true;
    if (!settleBatch(t, false)) return false;
    time_ = t;
    return true;
}

// Resolves every path before any value is applied, so one unknown or unwritable path refuses the
// whole batch.
bool LogicRuntime::collectAssignments(std::span<const PathValue> pairs) {
    assignments_.clear();
    for (const PathValue& pair : pairs) {
        const auto index = digital_.find(pair.path);
        if (!index || !digital_.isInput(*index)) return false;
        assignments_.push_back({*index, pair.value});
    }
    return true;
}

// The paths are resolved before applyAssignments advances the time, so a bad path does not move
// it.
bool LogicRuntime::applyBatch(std::span<const PathValue> pairs, std::uint64_t t) {
    if (!loaded_ || t < time_) return false;
    if (!collectAssignments(pairs)) return false;
    return applyAssignments(assignments_, t);
}

// Advancing first lets the rules and grid points up to t see the old inputs. The snapshot comes
// after it, because advanceTo uses the same snapshot and batch and has recorded its own changes
// already. The batch is closed on failure as well.
bool LogicRuntime::applyAssignments(std::span<const DigitalAssignment> assignments, std::uint64_t t) {
    if (!advanceTo(t)) return false;
    takeAnalogSnapshot();
    digital_.beginBatch();
    const bool ok = digital_.applyInputs(assignments) && timed_.settle(digital_, analog_, t);
    if (ok) recordBatchChanges(t);
    digital_.setBatchActive(false);
    return ok;
}

bool LogicRuntime::setDigital(std::string_view path, bool value, std::uint64_t t) {
    const PathValue pair{path, value};
    return applyBatch(std::span<const PathValue>(&pair, 1), t);
}

// The value and path are checked before time advances. No settle follows the write, so timed rules
// meet the new value the next time settle runs.
bool LogicRuntime::setAnalog(std::string_view path, double value, std::uint64_t t) {
    if (!loaded_ || t < time_ || !std::isfinite(value)) return false;
    const auto index = analog_.find(path);
    if (!index) return false;
    if (!advanceTo(t)) return false;
    takeDigitalSnapshot();
    takeAnalogSnapshot();
    if (!analog_.setInput(*index, value)) return false;
    recordChanges(t);
    return true;
}

void LogicRuntime::flushChanges() {
    // Declared outside the try block so that the handler knows how far the loop came: if the
    // callback throws on the third of five records, done is 2, three records are erased and two
    // remain.
    std::size_t done = 0;
    try {
        for (; done < changes_.size(); ++done) {
            const RuntimeChange& change = changes_[done];
            if (callback_) callback_(change);
            if (change.kind == 0 && change.index < bindingOfDigital_.size()) {
                const std::int32_t binding = bindingOfDigital_[change.index];
                // A new value of 0.0 means release, any other a press. The event is queued after
                // the callback returns, so a record whose callback throws yields none.
                if (binding >= 0) pipeEvents_.push_back({change.newValue == 0.0, binding});
            }
        }
    } catch (...) {
        // The failing record is consumed; the ones after it wait for the next flush.
        changes_.erase(changes_.begin(), changes_.begin() + static_cast<std::ptrdiff_t>(done + 1));
        throw;
    }
    changes_.clear();
}

void flushLogicChanges(LogicRuntime& runtime) { runtime.flushChanges(); }

bool LogicRuntime::advanceAndFlush(std::uint64_t t) {
    if (!advanceTo(t)) return false;
    flushChanges();
    return true;
}

bool LogicRuntime::setInputAndFlush(std::string_view path, bool value, std::uint64_t t) {
    const PathValue pair{path, value};
    return applyBatchAndFlush(std::span<const PathValue>(&pair, 1), t);
}

bool LogicRuntime::setAnalogAndFlush(std::string_view path, double value, std::uint64_t t) {
    if (!setAnalog(path, value, t)) return false;
    flushChanges();
    return true;
}

// An empty batch succeeds without moving time or flushing, even when no logic is loaded.
bool LogicRuntime::applyBatchAndFlush(std::span<const PathValue> pairs, std::uint64_t t) {
    if (pairs.empty()) return true;
    for (const PathValue& pair : pairs) {
        if (!isKnownInput(pair.path)) return false;
    }
    if (!applyBatch(pairs, t)) return false;
    flushChanges();
    return true;
}

bool LogicRuntime::applyAssignmentBatch(std::span<const DigitalAssignment> assignments, std::uint64_t t) {
    if (assignments.empty()) return true;
    if (!loaded_ || t < time_) return false;
    // Checked before applyAssignments, so that a refused batch does not advance the time.
    for (const DigitalAssignment& assignment : assignments) {
        if (!digital_.isInput(assignment.index)) return false;
    }
    return applyAssignments(assignments, t);
}

bool LogicRuntime::applyAssignmentsAndFlush(std::span<const DigitalAssignment> assignments, std::uint64_t t) {
    // Tested here as well because applyAssignmentBatch also succeeds on an empty batch, and the
    // flush would then hand out records already pending.
    if (assignments.empty()) return true;
    if (!applyAssignmentBatch(assignments, t)) return false;
    flushChanges();
    return true;
}

// Turns a key into a write of its ".down" property: manual "Great Organ" and note 60 give
// "manual_Great_Organ_key_60.down". The flush happens inside the call, so the callback can still
// read the key's velocity.
bool LogicRuntime::keyEvent(std::string_view manualName, std::int32_t note, bool down, std::int32_t velocity,
                            std::uint64_t t) {
    if (note > 127 || velocity > 127) return false;
    // Saves the velocity before the new one is set and restores it on every way out, including a
    // callback that throws. A key event raised inside another one thus gives the outer velocity
    // back.
    struct VelocityScope {
        std::int32_t saved = currentKeyVelocity();
        ~VelocityScope() { restoreKeyVelocity(saved); }
    } scope;
    restoreKeyVelocity(velocity);
    keyPath_.assign("manual_");
    for (char c : manualName) keyPath_.push_back(isIdentifierByte(c) ? c : '_');
    keyPath_.append("_key_");
    char digits[16];
    int n = 0;
    // Widened to 64 bits before the sign is turned, because the smallest 32-bit value has no
    // positive 32-bit counterpart.
    std::uint32_t value =
        note < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(note)) : static_cast<std::uint32_t>(note);
    // Digits come out lowest first, 60 as '0' then '6', and are copied backwards below. Testing at
    // the end gives note 0 its one digit.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (note < 0) keyPath_.push_back('-');
    while (n > 0) keyPath_.push_back(digits[--n]);
    keyPath_.append(".down");
    // Velocity 0 counts as a release even when down is true.
    return setInputAndFlush(keyPath_, velocity != 0 && down, t);
}

}  // namespace sonnarius::logic
