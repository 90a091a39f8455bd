// The engines run inside the audio callback: once loaded and compiled, applying inputs,
// evaluating and settling must not allocate, lock or wait (the real-time guard counts it).
#include <gtest/gtest.h>

#include <vector>

#include "common/realtime.h"
#include "player/logic/analog_engine.h"
#include "player/logic/change_source.h"
#include "player/logic/digital_engine.h"
#include "player/logic/timed_engine.h"
#include "tests/support/realtime/realtime_guard.h"

namespace sonnarius::logic {
namespace {

// Registering, compiling and a first settle come before the counter, because building the engines
// may allocate. After that, 2000 rounds repeat one playing cycle: open a batch, apply inputs,
// settle timed rules, read the changes, close the batch and evaluate the analog side.
TEST(LogicRealTime, PlayingDoesNotAllocate) {
    DigitalEngine digital;
    const auto key = digital.addInput("key", false);
    const auto stop = digital.addInput("stop", false);
    const auto piston = digital.addInput("piston", false);
    std::vector<std::uint32_t> wide;
    for (int i = 0; i < 8; ++i) wide.push_back(digital.addInput(std::string("w").append(std::to_string(i)), false));
    const auto latched = digital.addInput("latched", false);
    const auto delayed = digital.addInput("delayed", false);
    const auto inertial = digital.addInput("inertial", false);
    const auto pulse = digital.addInput("pulse", false);
    const auto member = digital.addInput("member", false);
    digital.addCalculated("pipe", "key && stop || latched && !key");
    // Reads more properties than fit a truth table, so it runs its steps.
    digital.addCalculated("long", "w0 && w1 || w2 ^ w3 && (w4 || w5) && !(w6 ^ w7) || key");
    std::vector<Diagnostic> diagnostics;
    ASSERT_TRUE(digital.compile(diagnostics));
    AnalogEngine analog;
    const auto swell = analog.addInput("swell", 0.5);
    analog.addCalculated("gain", "clamp(swell * 2 - 0.5, 0, 1) + if(pipe, 1, 0) + pow(swell, 2)");
    // The analog compile is given the digital engine because gain reads pipe, so the digital
    // engine has to be compiled first.
    ASSERT_TRUE(analog.compile(digital, diagnostics));
    TimedEngine timed;
    ASSERT_TRUE(timed.addTimedRule({TimedRuleKind::Toggle, piston, latched}, digital, diagnostics));
    ASSERT_TRUE(timed.addTimedRule({TimedRuleKind::DelayTransport, key, delayed, 0, 2}, digital, diagnostics));
    ASSERT_TRUE(
        timed.addTimedRule({TimedRuleKind::DelayInertial, key, inertial, 0, 3, 1, swell, true}, digital, diagnostics));
    ASSERT_TRUE(timed.addTimedRule({TimedRuleKind::Pulse, piston, pulse, 0, 1}, digital, diagnostics));
    ASSERT_TRUE(timed.addExclusiveGroup({{stop}, {member}, piston}, digital, diagnostics));
    ASSERT_TRUE(timed.settle(digital, analog, 0));

    fixtures::RealtimeViolationCounter counter;
    // Opened after the counter and closed before it, since locals are destroyed in reverse order.
    RealtimeSection section;
    std::uint64_t t = 0;
    for (int i = 0; i < 2000; ++i) {
        ScopedChangeSource tag(static_cast<std::uint8_t>(i));
        digital.beginBatch();
        // The assignments live in a local array, so the test itself adds no heap use. Periods of
        // 3, 5 and 7 run key, stop and piston through all their combinations every 105 rounds.
        const DigitalAssignment batch[] = {
            {key, i % 3 == 0}, {stop, i % 5 < 2}, {piston, i % 7 == 0}, {wide[i % 8], i % 2 == 0}};
        ASSERT_TRUE(digital.applyInputs(batch));
        // Time moves on by 700 a round, up to 1400000. With a fixed time, no pending delay could
        // ever run out inside the counted part.
        ASSERT_TRUE(timed.settle(digital, analog, t += 700));
        // The comparison is thrown away; it is there so that reading old and new values is counted
        // too.
        for (std::uint32_t index : digital.sortedBatchChanges())
            (void)(digital.value(index) != digital.batchOldValue(index));
        digital.setBatchActive(false);
        // swell runs from 0 to 0.9, so swell * 2 - 0.5 goes from -0.5 to 1.3 and reaches both
        // limits of the clamp.
        ASSERT_TRUE(analog.setInput(swell, (i % 10) / 10.0));
        analog.evaluateAll(digital);
    }
    EXPECT_EQ(counter.counts().total(), 0u);
}

}  // namespace
}  // namespace sonnarius::logic
