/*
 * Tests time-driven rules and exclusive groups on a virtual clock in microseconds. A rig joins a
 * digital, an analog and a timed engine. A test adds rules or groups, settles once so that the
 * engine takes the initial input states, then writes inputs and settles again at chosen times.
 * Rises and falls are found by comparing inputs between settles, so the first settle fires nothing
 * and the same time may be settled twice. The cases cover outputs over time, timer order, refused
 * settles, change tags, refusal messages and pulses near the end of the 64-bit range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "player/logic/analog_engine.h"
#include "player/logic/change_source.h"
#include "player/logic/digital_engine.h"
#include "player/logic/timed_engine.h"

namespace sonnarius::logic {
namespace {

// Digital inputs "in", "reset", "out" and further writable outputs; an analog input "len".
struct Rig {
    DigitalEngine digital;
    AnalogEngine analog;
    TimedEngine timed;
    // Indexes, not values: len belongs to the analog engine, the others to the digital one, so
    // they must not be mixed. out is added as an input because a timed rule may not write a
    // calculated property.
    std::uint32_t in, reset, out, len;
    std::vector<Diagnostic> diagnostics;

    // Properties go in before their engine is compiled, and the analog engine is compiled second
    // because it takes the digital one. The checks are EXPECT because gtest's ASSERT macros return
    // from the function, which a constructor does not allow.
    explicit Rig(const std::vector<std::string>& extraInputs = {},
                 const std::vector<std::pair<std::string, std::string>>& calculated = {}) {
        in = digital.addInput("in", false);
        reset = digital.addInput("reset", false);
        out = digital.addInput("out", false);
        for (const auto& name : extraInputs) digital.addInput(name, false);
        for (const auto& [name, expression] : calculated) digital.addCalculated(name, expression);
        EXPECT_TRUE(digital.compile(diagnostics));
        len = analog.addInput("len", 0);
        EXPECT_TRUE(analog.compile(digital, diagnostics));
    }
    std::uint32_t d(const std::string& path) const { return digital.indexOf(path); }
    // Gives false for a time before the last settle, for a duration or due time out of range, and
    // for changes that never come to rest.
    bool settle(std::uint64_t t) { return timed.settle(digital, analog, t); }
};

// Step times are microseconds while rule durations are milliseconds: a 10 ms delay seen at 0 is
// due at t = 10000. A step of {0} settles at 0, writes nothing and expects out to be false.
struct TimedStep {
    std::uint64_t t;
    int in = -1;     // new value of "in", -1 unchanged
    int reset = -1;  // new value of "reset", -1 unchanged
    bool out = false;
};

// The rule lasts delayMs + analogScaleMs × analogValue, so 1 + 2 × 3 gives 7 ms, due at 7000. A
// scale of 0 leaves the analog value out.
struct TimelineRow {
    std::string name;
    TimedRuleKind kind;
    double delayMs;
    double analogScaleMs;
    double analogValue;
    std::vector<TimedStep> steps;
};

TEST(TimedEngineTimeline, RulesFollowTheirInputsOverTime) {
    using K = TimedRuleKind;
    // Inertial: the rise at 0 is due at 10000, but the fall at 4000 replaces it, so out never
    // turns on. Transport keeps both: on at 10000, off at 14000. The pulse would end at 50000; the
    // rise at 30000 moves its end to 80000. In the set and reset row the rise at 30 has no effect
    // because reset is still held since 10. A duration of 0 - 1 × 5 = -5 ms counts as no delay,
    // and 0.0025 ms is 2.5 µs, which becomes 3.
    const std::vector<TimelineRow> rows = {
        {"toggle flips on each rise",
         K::Toggle,
         0,
         0,
         0,
         {{0}, {10, 1, -1, true}, {20, 0, -1, true}, {30, 1, -1, false}}},
        {"set and reset together end false",
         K::SetReset,
         0,
         0,
         0,
         {{0},
          {10, 1, 1, false},
          {20, 0, -1, false},
          {30, 1, -1, false},
          {40, 0, 0, false},
          {50, 1, -1, true},
          {60, -1, 1, false}}},
        {"inertial delay drops an undone change",
         K::DelayInertial,
         10,
         0,
         0,
         {{0, 1, -1, false},
          {4000, 0, -1, false},
          {10000, -1, -1, false},
          {14000, -1, -1, false},
          {30000, -1, -1, false}}},
        {"transport delay replays every change",
         K::DelayTransport,
         10,
         0,
         0,
         {{0, 1, -1, false},
          {4000, 0, -1, false},
          {9999, -1, -1, false},
          {10000, -1, -1, true},
          {13999, -1, -1, true},
          {14000, -1, -1, false}}},
        {"transport delays jumped over all arrive",
         K::DelayTransport,
         10,
         0,
         0,
         {{0, 1, -1, false}, {4000, 0, -1, false}, {50000, -1, -1, false}}},
        {"pulse restarts on a new rise",
         K::Pulse,
         50,
         0,
         0,
         {{0, 1, -1, true},
          {10000, 0, -1, true},
          {30000, 1, -1, true},
          {50000, -1, -1, true},
          {79999, -1, -1, true},
          {80000, -1, -1, false}}},
        {"analog-scaled inertial delay",
         K::DelayInertial,
         1,
         2,
         3,
         {{0, 1, -1, false}, {6999, -1, -1, false}, {7000, -1, -1, true}}},
        {"negative duration fires at once", K::DelayTransport, 0, -1, 5, {{100, 1, -1, true}, {200, 0, -1, false}}},
        {"half microseconds round away from zero",
         K::DelayTransport,
         0.0025,
         0,
         0,
         {{0, 1, -1, false}, {2, -1, -1, false}, {3, -1, -1, true}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs its own rig: rows start again at time 0, which an engine already settled
        // at a later time would refuse.
        Rig rig;
        ASSERT_TRUE(rig.analog.setInput(rig.len, row.analogValue));
        TimedRule rule{
            row.kind, rig.in, rig.out, rig.reset, row.delayMs, row.analogScaleMs, rig.len, row.analogScaleMs != 0};
        ASSERT_TRUE(rig.timed.addTimedRule(rule, rig.digital, rig.diagnostics));
        ASSERT_TRUE(rig.settle(0));  // takes the initial states
        for (const TimedStep& step : row.steps) {
            SCOPED_TRACE("t=" + std::to_string(step.t));
            // Both inputs are written before the one settle, so the engine sees them change
            // together at step.t.
            if (step.in >= 0) {
                ASSERT_TRUE(rig.digital.setInput(rig.in, step.in != 0));
            }
            if (step.reset >= 0) {
                ASSERT_TRUE(rig.digital.setInput(rig.reset, step.reset != 0));
            }
            ASSERT_TRUE(rig.settle(step.t));
            EXPECT_EQ(rig.digital.value(rig.out), step.out);
        }
    }
}

// A toggle would turn out on if the input, already true, counted as a rise. The first settle only
// records it as the previous value.
TEST(TimedEngineTimeline, FirstSettleTakesStatesWithoutFiring) {
    Rig rig;
    ASSERT_TRUE(rig.digital.setInput(rig.in, true));
    TimedRule rule{TimedRuleKind::Toggle, rig.in, rig.out};
    ASSERT_TRUE(rig.timed.addTimedRule(rule, rig.digital, rig.diagnostics));
    ASSERT_TRUE(rig.settle(0));
    EXPECT_FALSE(rig.digital.value(rig.out));
    EXPECT_TRUE(rig.timed.ruleState(0).inputPrevious);
}

TEST(TimedEngineTimeline, TimersDueAtTheSameMicrosecondFireInCreationOrder) {
    // Two changes of one transport delay land on 10000 µs: true (made at 0 with 10 ms) and then
    // false (made at 5000 with 5 ms). In creation order the output ends false.
    Rig rig;
    // No fixed delay and 1 ms per unit of len, so len is the delay in milliseconds.
    TimedRule rule{TimedRuleKind::DelayTransport, rig.in, rig.out, 0, 0, 1, rig.len, true};
    ASSERT_TRUE(rig.timed.addTimedRule(rule, rig.digital, rig.diagnostics));
    ASSERT_TRUE(rig.settle(0));
    ASSERT_TRUE(rig.analog.setInput(rig.len, 10));
    ASSERT_TRUE(rig.digital.setInput(rig.in, true));
    ASSERT_TRUE(rig.settle(0));
    // A delay is worked out when its change is seen. Lowering len to 5 therefore leaves the first
    // timer at 10000 and puts the second at 5000 + 5000 = 10000 too.
    ASSERT_TRUE(rig.analog.setInput(rig.len, 5));
    ASSERT_TRUE(rig.digital.setInput(rig.in, false));
    ASSERT_TRUE(rig.settle(5000));
    EXPECT_EQ(rig.timed.pendingTimerCount(), 2u);
    ASSERT_TRUE(rig.settle(10000));
    EXPECT_FALSE(rig.digital.value(rig.out));
    EXPECT_EQ(rig.timed.pendingTimerCount(), 0u);
}

TEST(TimedEngineTimeline, ReplacedInertialTimersKeepTheQueueSmall) {
    Rig rig;
    TimedRule rule{TimedRuleKind::DelayInertial, rig.in, rig.out, 0, 1000};
    ASSERT_TRUE(rig.timed.addTimedRule(rule, rig.digital, rig.diagnostics));
    ASSERT_TRUE(rig.settle(0));
    // The input is true at odd and false at even times, so each settle sees a change and makes a
    // timer that replaces the one before. That makes 2000 timers created and one pending.
    for (std::uint64_t t = 1; t <= 2000; ++t) {
        ASSERT_TRUE(rig.digital.setInput(rig.in, t % 2 == 1));
        ASSERT_TRUE(rig.settle(t));
    }
    EXPECT_EQ(rig.timed.pendingTimerCount(), 1u);
    EXPECT_EQ(rig.timed.timersCreated(), 2000u);
    // The last change, the fall at 2000, is due at 1002000. This settle stops one microsecond
    // before it.
    ASSERT_TRUE(rig.settle(2000 + 1000000 - 1));
    EXPECT_FALSE(rig.digital.value(rig.out));
    ASSERT_TRUE(rig.digital.setInput(rig.in, true));
    // The new rise is seen here and is due 1000 ms later, at 4000000, so the rule still works
    // after all the replacements.
    ASSERT_TRUE(rig.settle(3000000));
    ASSERT_TRUE(rig.settle(4000000));
    EXPECT_TRUE(rig.digital.value(rig.out));
}

TEST(TimedEngineSettle, FailuresAndRefusals) {
    {
        SCOPED_TRACE("computed duration above 1e12 ms");
        Rig rig;
        // 1e12 + 1e12 × 1 = 2e12 ms. The rule is accepted because both parts are finite; the sum
        // is worked out only when the input changes, so settle(0) passes and settle(1) fails
        // without leaving a timer.
        TimedRule rule{TimedRuleKind::DelayTransport, rig.in, rig.out, 0, 1e12, 1e12, rig.len, true};
        ASSERT_TRUE(rig.timed.addTimedRule(rule, rig.digital, rig.diagnostics));
        ASSERT_TRUE(rig.analog.setInput(rig.len, 1));
        ASSERT_TRUE(rig.settle(0));
        ASSERT_TRUE(rig.digital.setInput(rig.in, true));
        EXPECT_FALSE(rig.settle(1));
        EXPECT_EQ(rig.timed.pendingTimerCount(), 0u);
    }
    {
        SCOPED_TRACE("non-finite computed duration");
        Rig rig;
        // Scale and analog value are finite, but 1e308 × 1e308 overflows a double to infinity.
        TimedRule rule{TimedRuleKind::DelayInertial, rig.in, rig.out, 0, 0, 1e308, rig.len, true};
        ASSERT_TRUE(rig.timed.addTimedRule(rule, rig.digital, rig.diagnostics));
        ASSERT_TRUE(rig.analog.setInput(rig.len, 1e308));
        ASSERT_TRUE(rig.settle(0));
        ASSERT_TRUE(rig.digital.setInput(rig.in, true));
        EXPECT_FALSE(rig.settle(1));
    }
    {
        SCOPED_TRACE("delay due time beyond the 64-bit range");
        Rig rig;
        TimedRule rule{TimedRuleKind::DelayTransport, rig.in, rig.out, 0, 1};
        ASSERT_TRUE(rig.timed.addTimedRule(rule, rig.digital, rig.diagnostics));
        // 1 ms after this time is max - 999 + 1000, one more than 64 bits hold. A delay fails the
        // settle in that case instead of wrapping round to an early time, whereas a pulse just
        // stays on.
        const std::uint64_t late = std::numeric_limits<std::uint64_t>::max() - 999;
        ASSERT_TRUE(rig.settle(late - 1));
        ASSERT_TRUE(rig.digital.setInput(rig.in, true));
        EXPECT_FALSE(rig.settle(late));
        EXPECT_FALSE(rig.digital.value(rig.out));
    }
    {
        SCOPED_TRACE("a time before the last settle");
        Rig rig;
        TimedRule rule{TimedRuleKind::DelayTransport, rig.in, rig.out, 0, 10};
        ASSERT_TRUE(rig.timed.addTimedRule(rule, rig.digital, rig.diagnostics));
        ASSERT_TRUE(rig.settle(0));
        ASSERT_TRUE(rig.digital.setInput(rig.in, true));
        ASSERT_TRUE(rig.settle(5000));
        ASSERT_TRUE(rig.digital.setInput(rig.in, false));
        // The refused settle leaves the clock at 5000 and keeps the timer of the rise, due at
        // 15000. The fall stays in the digital engine until a settle with a valid time sees it.
        EXPECT_FALSE(rig.settle(4999));
        EXPECT_EQ(rig.timed.pendingTimerCount(), 1u);
        EXPECT_EQ(rig.timed.lastSettleUs(), 5000u);
        ASSERT_TRUE(rig.settle(15000));  // the fall is seen only now, at 15000
        EXPECT_TRUE(rig.digital.value(rig.out));
        // The 10 ms of the fall count from 15000, when it was seen, and not from the refused 4999.
        ASSERT_TRUE(rig.settle(25000));
        EXPECT_FALSE(rig.digital.value(rig.out));
    }
}

TEST(TimedEngineSettle, AnOscillatorFailsAfterExactly4096Passes) {
    // "osc" is the negation of the delayed output: every pass flips it once.
    Rig rig({"enable"}, {{"osc", "enable && !out"}});
    // With no delay a timer is due at the time it is made, so the passes follow each other inside
    // one settle while the clock stands still.
    TimedRule rule{TimedRuleKind::DelayTransport, rig.d("osc"), rig.out, 0, 0};
    ASSERT_TRUE(rig.timed.addTimedRule(rule, rig.digital, rig.diagnostics));
    ASSERT_TRUE(rig.settle(0));
    ASSERT_TRUE(rig.digital.setInput(rig.d("enable"), true));
    EXPECT_FALSE(rig.settle(1));
    // Each pass makes one timer, so this counts the passes. The first settle adds none, because
    // osc is false until enable is set.
    EXPECT_EQ(rig.timed.timersCreated(), 4096u);
    EXPECT_FALSE(rig.digital.value(rig.out));  // an even number of flips
}

TEST(TimedEngineSettle, WritesCarryTheTagOfTheirCause) {
    Rig rig({"late"});
    // The toggle writes in the settle that sees the rise and the delay 1 ms later, so both an
    // immediate and a timed write are checked.
    ASSERT_TRUE(rig.timed.addTimedRule({TimedRuleKind::Toggle, rig.in, rig.out}, rig.digital, rig.diagnostics));
    ASSERT_TRUE(rig.timed.addTimedRule({TimedRuleKind::DelayTransport, rig.reset, rig.d("late"), 0, 1}, rig.digital,
                                       rig.diagnostics));
    ASSERT_TRUE(rig.settle(0));
    {
        // Tag 7 covers only the two input writes; its scope has ended before the settle that
        // reacts to them.
        ScopedChangeSource cause(7);
        ASSERT_TRUE(rig.digital.setInput(rig.in, true));
        ASSERT_TRUE(rig.digital.setInput(rig.reset, true));
    }
    ScopedChangeSource settleTag(3);
    ASSERT_TRUE(rig.settle(10));
    // The settle runs under tag 3, but the write takes the tag of the input that caused it, and
    // tag 3 is in force again afterwards.
    EXPECT_EQ(rig.digital.changeSource(rig.out), 7);
    EXPECT_EQ(currentChangeSource(), 3);
    // The rise was seen at 10, so the 1 ms delay is due at 1010 and fires in this settle, still
    // with tag 7.
    ASSERT_TRUE(rig.settle(2000));
    EXPECT_TRUE(rig.digital.value(rig.d("late")));
    EXPECT_EQ(rig.digital.changeSource(rig.d("late")), 7);
}

// The writes of one step are made together before a single settle, so triggers listed in the same
// step rise at once.
struct GroupStep {
    std::vector<std::pair<std::string, bool>> set;
    std::vector<bool> outputs;  // oA, oB, oC after the settle
};

TEST(TimedEngineGroups, MembersExcludeEachOther) {
    struct Row {
        std::string name;
        bool toggleOnRepeat;
        std::vector<GroupStep> steps;
    };
    // Groups react to rises, not to levels. In the cancel row tC is still held when cancel falls,
    // yet C stays off because its rise is used up. In the last row tC is written first but tB
    // stands earlier in the group and wins, and the held tC does not take over when tB falls.
    const std::vector<Row> rows = {
        {"a rising trigger selects its member only",
         false,
         {{{{"tB", true}}, {false, true, false}},
          {{{"tB", false}}, {false, true, false}},
          {{{"tB", true}}, {false, true, false}}}},
        {"a repeated trigger turns all off with toggleOnRepeat",
         true,
         {{{{"tB", true}}, {false, true, false}},
          {{{"tB", false}}, {false, true, false}},
          {{{"tB", true}}, {false, false, false}},
          {{{"tB", false}, {"tC", true}}, {false, false, true}}}},
        {"a rising cancel wins over a rising trigger",
         false,
         {{{{"tB", true}}, {false, true, false}},
          {{{"cancel", true}, {"tC", true}}, {false, false, false}},
          {{{"cancel", false}}, {false, false, false}}}},
        {"the first rising trigger in member order wins and all bits follow",
         false,
         {{{{"tC", true}, {"tB", true}}, {false, true, false}},
          {{{"tB", false}}, {false, true, false}},
          {{{"tA", true}}, {true, false, false}}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig({"tA", "tB", "tC", "oA", "oB", "oC", "cancel"});
        ASSERT_TRUE(rig.digital.setInput(rig.d("oA"), true));  // A on, so B's press turns it off
        // The trigger and the output at the same position form one member, and this order decides
        // between triggers that rise together.
        ExclusiveGroup group{{rig.d("tA"), rig.d("tB"), rig.d("tC")},
                             {rig.d("oA"), rig.d("oB"), rig.d("oC")},
                             rig.d("cancel"),
                             row.toggleOnRepeat};
        ASSERT_TRUE(rig.timed.addExclusiveGroup(group, rig.digital, rig.diagnostics));
        ASSERT_TRUE(rig.settle(0));
        std::uint64_t t = 0;
        for (const auto& step : row.steps) {
            for (const auto& [path, value] : step.set) ASSERT_TRUE(rig.digital.setInput(rig.d(path), value));
            ASSERT_TRUE(rig.settle(t += 10));
            // The extra parentheses keep the preprocessor from splitting the macro argument at the
            // commas inside the braces.
            EXPECT_EQ((std::vector<bool>{rig.digital.value(rig.d("oA")), rig.digital.value(rig.d("oB")),
                                         rig.digital.value(rig.d("oC"))}),
                      step.outputs);
        }
    }
}

TEST(TimedEngineGroups, WritesTakeTheTagOfTheRisingTrigger) {
    Rig rig({"tA", "tB", "oA", "oB", "cancel"});
    // With A on, pressing B causes two writes, A off and B on, and both must carry the tag of the
    // press.
    ASSERT_TRUE(rig.digital.setInput(rig.d("oA"), true));
    ExclusiveGroup group{{rig.d("tA"), rig.d("tB")}, {rig.d("oA"), rig.d("oB")}, rig.d("cancel")};
    ASSERT_TRUE(rig.timed.addExclusiveGroup(group, rig.digital, rig.diagnostics));
    ASSERT_TRUE(rig.settle(0));
    {
        ScopedChangeSource press(4);
        ASSERT_TRUE(rig.digital.setInput(rig.d("tB"), true));
    }
    // The batch begins after the press, so it lists the group's two writes and not tB.
    rig.digital.beginBatch();
    ASSERT_TRUE(rig.settle(1));
    EXPECT_EQ(rig.digital.changeSource(rig.d("oA")), 4);
    EXPECT_EQ(rig.digital.changeSource(rig.d("oB")), 4);
    EXPECT_EQ(rig.digital.batchChanges(), (std::vector<std::uint32_t>{rig.d("oA"), rig.d("oB")}));
}

TEST(TimedEngineValidation, RulesAndGroupsAreRefusedWithTheirMessage) {
    Rig rig({"o1", "o2", "o3", "cancel"}, {{"calc", "in"}});
    // A calculated property may be read by a rule or a group but not written by one.
    const std::uint32_t calc = rig.d("calc");
    // One past the last index, so the smallest index that names no property.
    const std::uint32_t beyond = rig.digital.propertyCount();
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    using K = TimedRuleKind;
    // Rules added in order; each row is validated against the ones accepted before it.
    const std::vector<std::pair<TimedRule, std::string>> rules = {
        {{K::Toggle, beyond, rig.d("o1")}, "Timed rule references unknown digital property"},
        {{K::Toggle, rig.in, calc}, "Timed rule references unknown digital property"},
        {{K::SetReset, rig.in, rig.d("o1"), beyond}, "Timed rule references unknown digital property"},
        {{K::DelayTransport, rig.in, rig.d("o1"), 0, -1}, "Invalid timed rule duration"},
        {{K::DelayTransport, rig.in, rig.d("o1"), 0, nan}, "Invalid timed rule duration"},
        {{K::DelayTransport, rig.in, rig.d("o1"), 0, inf}, "Invalid timed rule duration"},
        {{K::DelayTransport, rig.in, rig.d("o1"), 0, 0, inf}, "Invalid timed rule duration"},
        {{K::Pulse, rig.in, rig.d("o1"), 0, -1}, "Invalid timed rule duration"},
        {{K::DelayTransport, rig.in, rig.d("o1"), 0, 1e13, -5}, ""},  // fails only when it runs
        {{K::Toggle, calc, rig.d("o1")}, "Multiple timed rules write one output"},
        {{K::Toggle, rig.d("o2"), rig.d("o2")}, "Timed rule may not directly feed itself"},
        {{K::SetReset, rig.in, rig.d("o2"), rig.d("o2")}, "Timed rule may not directly feed itself"},
        {{K::Pulse, calc, rig.d("o2"), rig.d("o2"), 1e12}, ""},  // reset is not read by a pulse
    };
    // An empty message marks a row that must be accepted. The delay of 1e13 ms is accepted and
    // becomes the writer of o1, which is why the next row is refused as a second writer. Refused
    // rows claim nothing, so o2 is still free for the pulse at the end.
    for (const auto& [rule, message] : rules) {
        SCOPED_TRACE(message);
        // The entry put in beforehand shows that a refusal appends its message and does not clear
        // the list.
        std::vector<Diagnostic> diagnostics{{"earlier"}};
        EXPECT_EQ(rig.timed.addTimedRule(rule, rig.digital, diagnostics), message.empty());
        if (!message.empty()) {
            ASSERT_EQ(diagnostics.size(), 2u);
            EXPECT_EQ(diagnostics[1].message, message);
        }
    }
    EXPECT_EQ(rig.timed.ruleCount(), 2u);

    const std::uint32_t cancel = rig.d("cancel");
    // Groups follow the rules because the o1 row needs the accepted delay as its other writer. The
    // one accepted group claims out, so the last row fails, and it shows that one property may be
    // both trigger and cancel.
    const std::vector<std::pair<ExclusiveGroup, std::string>> groups = {
        {{{}, {}, cancel}, "Invalid exclusive group size/cancel"},
        {{{rig.in}, {rig.d("o3"), rig.d("reset")}, cancel}, "Invalid exclusive group size/cancel"},
        {{{rig.in}, {rig.d("o3")}, beyond}, "Invalid exclusive group size/cancel"},
        {{{beyond}, {rig.d("o3")}, cancel}, "Invalid exclusive group size/cancel"},
        {{{rig.in}, {calc}, cancel}, "Invalid/duplicate exclusive group output"},
        {{{rig.in, calc}, {rig.d("o3"), rig.d("o3")}, cancel}, "Invalid/duplicate exclusive group output"},
        {{{rig.in}, {rig.d("o1")}, cancel}, "Exclusive group output also driven by timed rule"},
        {{{rig.in, calc}, {rig.d("o3"), rig.out}, calc}, ""},
        {{{rig.in}, {rig.out}, cancel}, "Exclusive group output has multiple writers"},
    };
    for (const auto& [group, message] : groups) {
        SCOPED_TRACE(message);
        std::vector<Diagnostic> diagnostics;
        EXPECT_EQ(rig.timed.addExclusiveGroup(group, rig.digital, diagnostics), message.empty());
        if (!message.empty()) {
            ASSERT_EQ(diagnostics.size(), 1u);
            EXPECT_EQ(diagnostics[0].message, message);
        }
    }
    EXPECT_EQ(rig.timed.groupCount(), 1u);
}

}  // namespace
}  // namespace sonnarius::logic

namespace sonnarius::logic {
namespace {

// Any finite pulse length loads; a pulse that would end past the last logic time stays on, and
// one that ends exactly at it still ends.
TEST(TimedEnginePulse, LengthsSaturateAtTheEndOfTheTimeRange) {
    constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
    // 2^53 ms: its microseconds are exact in a double.
    constexpr double kLongMs = 9007199254740992.0;
    // 2^53 × 1000 still fits in 64 bits, so kLast - kLongUs below does not wrap.
    constexpr std::uint64_t kLongUs = 9007199254740992000ull;
    // offAtLast is true where the end of the pulse fits in the time range; only then is there a
    // timer to turn it off.
    struct Row {
        const char* name;
        double delayMs;
        std::uint64_t start;
        bool offAtLast;
    };
    // For the 1 ms rows, kLast - 1000 + 1000 is exactly kLast, while kLast - 999 would need one
    // microsecond more than the range has.
    const Row rows[] = {
        {"ends exactly at the last time", kLongMs, kLast - kLongUs, true},
        {"one microsecond past the last time", kLongMs, kLast - kLongUs + 1, false},
        {"largest double", std::numeric_limits<double>::max(), 0, false},
        {"1 ms at the very end", 1, kLast - 999, false},
        {"1 ms just in time", 1, kLast - 1000, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Rig rig;
        TimedRule rule{TimedRuleKind::Pulse, rig.in, rig.out, 0, r.delayMs};
        ASSERT_TRUE(rig.timed.addTimedRule(rule, rig.digital, rig.diagnostics));
        ASSERT_TRUE(rig.settle(r.start));
        ASSERT_TRUE(rig.digital.setInput(rig.in, true));
        // The settle before took the low input as the initial state; this second one at the same
        // time sees the rise and starts the pulse.
        ASSERT_TRUE(rig.settle(r.start));
        EXPECT_TRUE(rig.digital.value(rig.out));
        // A pulse whose end lies past the range gets no timer at all, so nothing turns it off.
        EXPECT_EQ(rig.timed.pendingTimerCount(), r.offAtLast ? 1u : 0u);
        // Time may not go back, so the look just before the end is taken only if the pulse started
        // earlier than that.
        if (r.start < kLast - 1) {
            ASSERT_TRUE(rig.settle(kLast - 1));
            EXPECT_TRUE(rig.digital.value(rig.out));
        }
        ASSERT_TRUE(rig.settle(kLast));
        EXPECT_EQ(rig.digital.value(rig.out), !r.offAtLast);
    }
}

}  // namespace
}  // namespace sonnarius::logic
