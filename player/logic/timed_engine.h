#pragma once
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "player/logic/diagnostic.h"
#include "player/logic/timer_queue.h"

namespace sonnarius::logic {

class AnalogEngine;
class DigitalEngine;

enum class TimedRuleKind : std::uint32_t {
    Toggle = 0,
    SetReset = 1,
    DelayTransport = 2,
    DelayInertial = 3,
    Pulse = 4,
};

struct TimedRule {
    TimedRuleKind kind = TimedRuleKind::Toggle;
    std::uint32_t input = 0;   // digital index
    std::uint32_t output = 0;  // digital index of a writable property
    std::uint32_t reset = 0;   // digital index, "setReset" only
    double delayMs = 0.0;
    double analogScaleMs = 0.0;  // milliseconds per unit of the analog value
    std::uint32_t analog = 0;    // analog index, when hasAnalog
    bool hasAnalog = false;
};

struct RuleState {
    bool inputPrevious = false;
    bool resetPrevious = false;
    bool outputState = false;
    std::uint64_t generation = 0;
    std::uint8_t sourceTag = 0;
};

// Member i pairs triggers[i] with outputs[i].
struct ExclusiveGroup {
    std::vector<std::uint32_t> triggers;
    std::vector<std::uint32_t> outputs;
    std::uint32_t cancel = 0;
    bool toggleOnRepeat = false;
};

// Longest computed delay a transport or inertial rule may ask for, in milliseconds (a pulse
// has no bound).
inline constexpr double kMaxTimedRuleDelayMs = 1e12;
// Passes of one settle that may each change an output before the settle fails.
inline constexpr int kMaxSettlePasses = 4096;

// Timed rules (toggle, set/reset latch, transport and inertial delays, pulse) and exclusive
// groups over digital properties. settle() watches inputs for edges, writes outputs through the
// digital engine under the tag of the change that caused them, and fires delayed writes from a
// queue ordered by logic time, pass after pass until nothing changes. Nothing allocates during
// settle while pending timers stay within the capacity reserved at load.
class TimedEngine {
public:
    // Validate and append; on refusal append one diagnostic and return false.
    bool addTimedRule(const TimedRule& rule, const DigitalEngine& digital, std::vector<Diagnostic>& diagnostics);
    bool addExclusiveGroup(const ExclusiveGroup& group, const DigitalEngine& digital,
                           std::vector<Diagnostic>& diagnostics);

    // Runs rules, groups and due timers up to `timeUs`. False when the time lies before the last
    // settle (nothing done) or when the run fails (writes made so far stay).
    bool settle(DigitalEngine& digital, const AnalogEngine& analog, std::uint64_t timeUs);

    std::size_t ruleCount() const noexcept { return rules_.size(); }
    std::size_t groupCount() const noexcept { return groups_.size(); }
    const TimedRule& rule(std::size_t i) const { return rules_.at(i); }
    const RuleState& ruleState(std::size_t i) const { return states_.at(i); }
    const ExclusiveGroup& group(std::size_t i) const { return groups_.at(i).group; }
    std::size_t pendingTimerCount() const noexcept { return timers_.size(); }
    // Timers created so far (the sequence counter; it never resets).
    std::uint64_t timersCreated() const noexcept { return nextSequence_; }
    bool hasSettled() const noexcept { return hasSettled_; }
    std::uint64_t lastSettleUs() const noexcept { return lastSettleUs_; }

private:
    struct GroupEntry {
        ExclusiveGroup group;
        std::vector<std::uint8_t> triggerPrevious;
        bool cancelPrevious = false;
    };
    enum class Outcome { Stable, Changed, Failed };

    bool run(DigitalEngine& digital, const AnalogEngine& analog, std::uint64_t t);
    Outcome runRule(std::uint32_t index, DigitalEngine& digital, const AnalogEngine& analog, std::uint64_t t);
    bool runGroup(GroupEntry& entry, DigitalEngine& digital);
    bool fireDueTimers(DigitalEngine& digital, std::uint64_t t);
    bool pushTimer(std::uint32_t rule, std::uint64_t t, double durationMs, bool value);
    static void write(DigitalEngine& digital, std::uint32_t output, bool value, std::uint8_t tag);

    std::vector<TimedRule> rules_;
    std::vector<RuleState> states_;
    std::vector<GroupEntry> groups_;
    std::unordered_set<std::uint32_t> ruleOutputs_;
    std::unordered_set<std::uint32_t> groupOutputs_;
    TimerQueue timers_;
    std::size_t timerCapacity_ = 0;
    std::uint64_t nextSequence_ = 0;
    std::uint64_t lastSettleUs_ = 0;
    bool hasSettled_ = false;
};

}  // namespace sonnarius::logic
