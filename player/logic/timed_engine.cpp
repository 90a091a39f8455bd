/*
 * Validates timed rules and exclusive groups, then settles them against the digital engine at a
 * given logic time. A settle compares each input with the level remembered from the last look and
 * turns edges into immediate writes or queued timers, in repeated passes because one output may be
 * another rule's input. Rules and their states share an index: outputState is what immediate and
 * delayed writes are compared with, and generation tells current timers from stale ones. Only the
 * first settle takes the rules' starting levels, so add rules before it.
 */
#include "player/logic/timed_engine.h"

#include <cmath>
#include <limits>

#include "player/logic/analog_engine.h"
#include "player/logic/change_source.h"
#include "player/logic/digital_engine.h"

namespace sonnarius::logic {
namespace {

// Pending changes a transport delay can queue within one settle before its queue has to grow.
constexpr std::size_t kTransportTimerReserve = kMaxSettlePasses;

bool replacesEarlierTimers(TimedRuleKind kind) {
    return kind == TimedRuleKind::DelayInertial || kind == TimedRuleKind::Pulse;
}

}  // namespace

// All checks come before the first append, so a refused rule leaves the engine as it was and
// rules_ and states_ stay equally long.
bool TimedEngine::addTimedRule(const TimedRule& rule, const DigitalEngine& digital,
                               std::vector<Diagnostic>& diagnostics) {
    const auto refuse = [&](const char* message) {
        diagnostics.push_back({message});
        return false;
    };
    const std::uint32_t count = digital.propertyCount();
    const bool setReset = rule.kind == TimedRuleKind::SetReset;
    if (rule.input >= count || (setReset && rule.reset >= count) || !digital.isInput(rule.output))
        return refuse("Timed rule references unknown digital property");
    // Any finite length is a valid pulse: one that ends past the last logic time simply stays on.
    if (!std::isfinite(rule.delayMs) || rule.delayMs < 0 || !std::isfinite(rule.analogScaleMs))
        return refuse("Invalid timed rule duration");
    if (ruleOutputs_.count(rule.output)) return refuse("Multiple timed rules write one output");
    if (rule.input == rule.output || (setReset && rule.reset == rule.output))
        return refuse("Timed rule may not directly feed itself");

    rules_.push_back(rule);
    states_.push_back(RuleState{});
    ruleOutputs_.insert(rule.output);
    // Toggles and latches queue nothing. The total grows with each rule: one pulse and one
    // transport delay together reserve 1 + 4096 timers.
    timerCapacity_ += replacesEarlierTimers(rule.kind)             ? 1
                      : rule.kind == TimedRuleKind::DelayTransport ? kTransportTimerReserve
                                                                   : 0;
    timers_.reserve(timerCapacity_, rules_.size());
    return true;
}

bool TimedEngine::addExclusiveGroup(const ExclusiveGroup& group, const DigitalEngine& digital,
                                    std::vector<Diagnostic>& diagnostics) {
    const auto refuse = [&](const char* message) {
        diagnostics.push_back({message});
        return false;
    };
    const std::uint32_t count = digital.propertyCount();
    bool triggersExist = true;
    for (std::uint32_t trigger : group.triggers) triggersExist = triggersExist && trigger < count;
    // Sizes must match because runGroup() uses one index for a trigger and its output.
    if (group.outputs.empty() || group.triggers.size() != group.outputs.size() || group.cancel >= count ||
        !triggersExist)
        return refuse("Invalid exclusive group size/cancel");
    for (std::size_t i = 0; i < group.outputs.size(); ++i) {
        const std::uint32_t output = group.outputs[i];
        bool repeated = false;
        for (std::size_t j = 0; j < i; ++j) repeated = repeated || group.outputs[j] == output;
        if (!digital.isInput(output) || repeated) return refuse("Invalid/duplicate exclusive group output");
        if (ruleOutputs_.count(output)) return refuse("Exclusive group output also driven by timed rule");
        if (groupOutputs_.count(output)) return refuse("Exclusive group output has multiple writers");
    }
    GroupEntry entry;
    entry.group = group;
    // Levels at load count as already seen, so a trigger that is on now has to go off and on again
    // to select its output.
    for (std::uint32_t trigger : group.triggers) entry.triggerPrevious.push_back(digital.value(trigger) ? 1 : 0);
    entry.cancelPrevious = digital.value(group.cancel);
    groups_.push_back(std::move(entry));
    for (std::uint32_t output : group.outputs) groupOutputs_.insert(output);
    return true;
}

bool TimedEngine::settle(DigitalEngine& digital, const AnalogEngine& analog, std::uint64_t timeUs) {
    // Takes current levels as the baseline, so an input already on at the first settle is no edge
    // and starts no toggle or pulse.
    if (!hasSettled_) {
        hasSettled_ = true;
        for (std::size_t i = 0; i < rules_.size(); ++i) {
            const TimedRule& rule = rules_[i];
            RuleState& state = states_[i];
            state.inputPrevious = digital.value(rule.input);
            if (rule.kind == TimedRuleKind::SetReset) state.resetPrevious = digital.value(rule.reset);
            state.outputState = digital.value(rule.output);
        }
    } else if (timeUs < lastSettleUs_) {
        return false;
    }
    // Moves forward even if the run then fails; a later settle may use the same time again but not
    // an earlier one.
    lastSettleUs_ = timeUs;
    return run(digital, analog, timeUs);
}

void TimedEngine::write(DigitalEngine& digital, std::uint32_t output, bool value, std::uint8_t tag) {
    ScopedChangeSource scope(tag);
    digital.setInput(output, value);
}

// Each pass runs rules in load order, then groups, then due timers. Success needs a pass that
// changes nothing, so rules that keep triggering each other end in failure after the last allowed
// pass.
bool TimedEngine::run(DigitalEngine& digital, const AnalogEngine& analog, std::uint64_t t) {
    for (int pass = 0; pass < kMaxSettlePasses; ++pass) {
        bool changed = false;
        for (std::uint32_t i = 0; i < rules_.size(); ++i) {
            const Outcome outcome = runRule(i, digital, analog, t);
            if (outcome == Outcome::Failed) return false;
            changed = changed || outcome == Outcome::Changed;
        }
        // The call stands left of the || on purpose: the other way round, an earlier change would
        // skip the group and leave its edges unread in this pass.
        for (GroupEntry& entry : groups_) changed = runGroup(entry, digital) || changed;
        changed = fireDueTimers(digital, t) || changed;
        if (!changed) return true;
    }
    return false;
}

TimedEngine::Outcome TimedEngine::runRule(std::uint32_t index, DigitalEngine& digital, const AnalogEngine& analog,
                                          std::uint64_t t) {
    const TimedRule& rule = rules_[index];
    RuleState& state = states_[index];
    const bool in = digital.value(rule.input);
    const bool rising = in && !state.inputPrevious;
    const bool setReset = rule.kind == TimedRuleKind::SetReset;
    const bool r = setReset && digital.value(rule.reset);
    const bool resetRising = r && !state.resetPrevious;
    const bool inputChanged = in != state.inputPrevious;
    // If input and reset change together, the reset's tag wins, matching its priority in the
    // decision below. The tag is kept in the state because a delayed write needs it later.
    if (inputChanged || resetRising) state.sourceTag = digital.changeSource(resetRising ? rule.reset : rule.input);
    state.inputPrevious = in;
    state.resetPrevious = r;
    // A latch follows the real level of its output, so a write from elsewhere is taken into
    // account. The other kinds go by the level they last wrote themselves.
    if (setReset) state.outputState = digital.value(rule.output);

    bool decided = false;
    bool next = false;
    switch (rule.kind) {
        case TimedRuleKind::Toggle:
            if (rising) decided = true, next = !state.outputState;
            break;
        case TimedRuleKind::SetReset:
            // Reset dominates: an input that rises while the reset is held gives next = !true, so
            // the output goes or stays off.
            if (rising || resetRising) decided = true, next = !r;
            break;
        case TimedRuleKind::DelayTransport:
        case TimedRuleKind::DelayInertial:
            if (inputChanged) {
                double duration = rule.delayMs;
                // For example, 100 ms plus an analog value of 0.5 at 40 ms per unit gives 120 ms.
                // A negative sum becomes 0, whose timer is due at t and fires at the end of this
                // same pass.
                if (rule.hasAnalog) duration += analog.value(rule.analog) * rule.analogScaleMs;
                if (!std::isfinite(duration)) return Outcome::Failed;
                if (duration < 0) duration = 0;
                if (duration > kMaxTimedRuleDelayMs) return Outcome::Failed;
                // Raised before pushTimer(), which stamps the timer with the current generation.
                // An input that goes on and off within the delay leaves just the "off" timer,
                // which finds the output already off and writes nothing. A transport delay keeps
                // both timers and passes the blip on.
                if (rule.kind == TimedRuleKind::DelayInertial) ++state.generation;
                if (!pushTimer(index, t, duration, in)) return Outcome::Failed;
            }
            break;
        case TimedRuleKind::Pulse:
            if (rising) {
                // A new rise restarts the length: a 500 ms pulse rising at 0 and again at 300 ms
                // ends at 800 ms, with no second write. The raise also makes the earlier end stale
                // when the new one lies beyond the time range and gets no timer.
                ++state.generation;
                if (!pushTimer(index, t, rule.delayMs, false)) return Outcome::Failed;
                decided = true;
                next = true;
            }
            break;
    }
    if (!decided || next == state.outputState) return Outcome::Stable;
    state.outputState = next;
    write(digital, rule.output, next, state.sourceTag);
    return Outcome::Changed;
}

bool TimedEngine::pushTimer(std::uint32_t rule, std::uint64_t t, double durationMs, bool value) {
    constexpr std::uint64_t kLastTime = std::numeric_limits<std::uint64_t>::max();
    // Halves round away from zero. A delay's duration lies in 0..1e12 ms here; a pulse may be any
    // finite length, so its microseconds saturate at the end of the time range.
    const double micros = std::round(durationMs * 1000.0);
    // Multiplying a huge finite length by 1000 can give infinity, which fails this comparison too.
    // Converting such a value to an integer would be undefined, so the cast runs only below 2^64.
    const bool beyondRange = !(micros < 18446744073709551616.0);  // 2^64: no time is that far
    const std::uint64_t delay = beyondRange ? kLastTime : static_cast<std::uint64_t>(micros);
    // Compared by subtraction, as t + delay could wrap round to an early time.
    if (beyondRange || delay > kLastTime - t) {
        // A pulse that would end past the last logic time never ends: no timer. A delay fails the
        // run, as its output could otherwise never follow its input.
        return rules_[rule].kind == TimedRuleKind::Pulse;
    }
    const RuleState& state = states_[rule];
    PendingTimer timer;
    timer.due = t + delay;
    timer.sequence = nextSequence_++;
    timer.rule = rule;
    timer.value = value;
    timer.generation = state.generation;
    timer.sourceTag = state.sourceTag;
    timers_.push(timer, replacesEarlierTimers(rules_[rule].kind));
    return true;
}

bool TimedEngine::runGroup(GroupEntry& entry, DigitalEngine& digital) {
    const ExclusiveGroup& group = entry.group;
    const bool c = digital.value(group.cancel);
    const bool cancelRising = c && !entry.cancelPrevious;
    entry.cancelPrevious = c;
    // The group's size stands for "no trigger selected".
    std::size_t selected = group.triggers.size();
    for (std::size_t i = 0; i < group.triggers.size(); ++i) {
        const bool v = digital.value(group.triggers[i]);
        // The lowest rising index wins, but the loop goes on so that the other triggers' levels
        // are remembered and their edges do not count again next pass.
        if (selected == group.triggers.size() && v && !entry.triggerPrevious[i]) selected = i;
        entry.triggerPrevious[i] = v ? 1 : 0;
    }
    const bool hasSelected = selected < group.triggers.size();
    if (!cancelRising && !hasSelected) return false;
    // Read before any write: if the selected output is already on, a repeat turns the whole group
    // off. Without toggleOnRepeat it simply stays on.
    const bool repeat = group.toggleOnRepeat && hasSelected && digital.value(group.outputs[selected]);
    const std::uint8_t tag = digital.changeSource(cancelRising ? group.cancel : group.triggers[selected]);
    bool wrote = false;
    for (std::size_t i = 0; i < group.outputs.size(); ++i) {
        // A rising cancel beats a trigger rising in the same pass, so every output is wanted off.
        const bool wanted = i == selected && !cancelRising && !repeat;
        if (digital.value(group.outputs[i]) == wanted) continue;
        write(digital, group.outputs[i], wanted, tag);
        wrote = true;
    }
    return wrote;
}

bool TimedEngine::fireDueTimers(DigitalEngine& digital, std::uint64_t t) {
    bool changed = false;
    while (!timers_.empty() && timers_.top().due <= t) {
        // Copied because top() refers into the heap, which pop() changes.
        const PendingTimer timer = timers_.top();
        timers_.pop();
        RuleState& state = states_[timer.rule];
        // Transport rules never raise their generation, so their timers are dropped only when the
        // output already has the value. All due timers fire before rules run again: an "on" and an
        // "off" due in one settle leave a chained rule seeing no edge.
        if (timer.generation != state.generation || timer.value == state.outputState) continue;
        state.outputState = timer.value;
        write(digital, rules_[timer.rule].output, timer.value, timer.sourceTag);
        changed = true;
    }
    return changed;
}

}  // namespace sonnarius::logic
