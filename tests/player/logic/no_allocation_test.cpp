// The engines run inside the audio callback: once loaded and compiled, applying inputs,
// evaluating and settling must not allocate. This binary counts allocations made while a
// thread asks for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "player/logic/analog_engine.h"
#include "player/logic/change_source.h"
#include "player/logic/digital_engine.h"
#include "player/logic/timed_engine.h"

namespace {
thread_local bool tCounting = false;
thread_local long tAllocations = 0;
}  // namespace

namespace {
void* counted(std::size_t size) noexcept {
    if (tCounting) ++tAllocations;
    return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

// Every unaligned form is replaced so that allocation and release always pair up.
void* operator new(std::size_t size) {
    if (void* p = counted(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = counted(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace sonnarius::logic {
namespace {

struct CountAllocations {
    CountAllocations() {
        tAllocations = 0;
        tCounting = true;
    }
    ~CountAllocations() { tCounting = false; }
    long count() const { return tAllocations; }
};

TEST(LogicRealTime, PlayingDoesNotAllocate) {
    DigitalEngine digital;
    const auto key = digital.addInput("key", false);
    const auto stop = digital.addInput("stop", false);
    const auto piston = digital.addInput("piston", false);
    std::vector<std::uint32_t> wide;
    for (int i = 0; i < 8; ++i) wide.push_back(digital.addInput("w" + std::to_string(i), false));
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
    ASSERT_TRUE(analog.compile(digital, diagnostics));
    TimedEngine timed;
    ASSERT_TRUE(timed.addTimedRule({TimedRuleKind::Toggle, piston, latched}, digital, diagnostics));
    ASSERT_TRUE(timed.addTimedRule({TimedRuleKind::DelayTransport, key, delayed, 0, 2}, digital,
                                   diagnostics));
    ASSERT_TRUE(timed.addTimedRule({TimedRuleKind::DelayInertial, key, inertial, 0, 3, 1, swell,
                                    true},
                                   digital, diagnostics));
    ASSERT_TRUE(timed.addTimedRule({TimedRuleKind::Pulse, piston, pulse, 0, 1}, digital, diagnostics));
    ASSERT_TRUE(timed.addExclusiveGroup({{stop}, {member}, piston}, digital, diagnostics));
    ASSERT_TRUE(timed.settle(digital, analog, 0));

    CountAllocations counter;
    std::uint64_t t = 0;
    for (int i = 0; i < 2000; ++i) {
        ScopedChangeSource tag(static_cast<std::uint8_t>(i));
        digital.beginBatch();
        const DigitalAssignment batch[] = {{key, i % 3 == 0}, {stop, i % 5 < 2},
                                           {piston, i % 7 == 0}, {wide[i % 8], i % 2 == 0}};
        ASSERT_TRUE(digital.applyInputs(batch));
        ASSERT_TRUE(timed.settle(digital, analog, t += 700));
        for (std::uint32_t index : digital.sortedBatchChanges())
            (void)(digital.value(index) != digital.batchOldValue(index));
        digital.setBatchActive(false);
        ASSERT_TRUE(analog.setInput(swell, (i % 10) / 10.0));
        analog.evaluateAll(digital);
    }
    EXPECT_EQ(counter.count(), 0);
}

}  // namespace
}  // namespace sonnarius::logic
