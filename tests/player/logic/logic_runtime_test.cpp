/*
 * Drives a LogicRuntime through its public calls and checks the changes it records, the pipe
 * events it queues and the times it accepts. A fixture loads one small document and installs a
 * callback that collects delivered changes. Plain setters settle the digital logic at once but
 * leave their records pending; a flush hands those to the callback and turns changes on bound
 * paths into pipe events. Writes carry a time in microseconds that may not lie before the logic
 * time. Analog expressions are recomputed only at grid points 5000 microseconds apart.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/logic/change_source.h"
#include "player/logic/logic_runtime.h"

namespace sonnarius::logic {
namespace {

// Keys and a stop feed a calculated property, an analog calculated property reads both engines,
// two pipe entities bind and two look like pipes but do not.
const char* const kLogic = R"({
  "format": "sonnarius-organ-logic", "schemaVersion": 1,
  "entities": [
    {"id": "k", "type": "key", "properties": {"down": {"type": "bool"}}},
    {"id": "s", "type": "stop", "properties": {
        "on": {"type": "bool", "mode": "state"},
        "level": {"type": "float", "initial": 0.5}}},
    {"id": "c", "type": "calc", "properties": {
        "out": {"type": "bool", "mode": "calculated", "expression": "k.down && s.on"},
        "gain": {"type": "float", "mode": "calculated", "expression": "s.level * 2 + c.out"}}},
    {"id": "pipe_7_60", "type": "pipe", "properties": {
        "active": {"type": "bool", "mode": "calculated", "expression": "k.down && s.on"}}},
    {"id": "pipe_7_61", "type": "pipe", "properties": {"active": {"type": "bool", "initial": true}}},
    {"id": "pipe_bad_x", "type": "pipe", "properties": {"active": {"type": "bool"}}},
    {"id": "pipe_7_62", "type": "key", "properties": {"active": {"type": "bool"}}},
    {"id": "manual_Great_Organ_key_60", "type": "key", "properties": {"down": {"type": "bool"}}},
    {"id": "t", "type": "tremulant", "properties": {
        "pressed": {"type": "bool"}, "state": {"type": "bool"}}}
  ],
  "timedRules": [{"kind": "toggle", "input": "t.pressed", "output": "t.state"}]
})";

// GoogleTest builds a new fixture for each test, so times and values start afresh. The callback
// fills seen and paths in step, and a test that looks at only the next delivery has to clear the
// lists it reads first.
class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<Diagnostic> diagnostics;
        // A fatal failure in SetUp keeps the test body from running, so no test works on a runtime
        // that did not load.
        ASSERT_TRUE(runtime.loadAndBindPipes(kLogic, diagnostics))
            << (diagnostics.empty() ? "" : diagnostics.front().message);
        runtime.setChangeCallback([this](const RuntimeChange& change) {
            seen.push_back(change);
            // Keeps the path as an owned string, so a whole delivery can be compared with a list
            // of expected names.
            paths.emplace_back(change.path);
        });
    }
    bool digital(const char* path) {
        bool value = false;
        // The helper returns a value, and GoogleTest's fatal assertions work only in functions
        // returning void, so this one is non-fatal. A path that cannot be read is reported and
        // then counts as false.
        EXPECT_TRUE(runtime.getDigital(path, value)) << path;
        return value;
    }
    double analog(const char* path) {
        double value = 0;
        EXPECT_TRUE(runtime.getAnalog(path, value)) << path;
        return value;
    }

    LogicRuntime runtime;
    std::vector<RuntimeChange> seen;
    std::vector<std::string> paths;
};

// Binding takes both the entity type and an id that splits into rank and note. pipe_bad_x has the
// type but no numeric note, and pipe_7_62 has a fitting id but the type key, so neither appears.
TEST_F(RuntimeTest, LoadBindsPipeEntitiesAndQueuesAlreadyActivePipes) {
    const auto& bindings = runtime.pipeBindings();
    ASSERT_EQ(bindings.size(), 2u);
    EXPECT_EQ(bindings[0].rankId, "7");
    EXPECT_EQ(bindings[0].note, 60);
    EXPECT_EQ(bindings[0].path, "pipe_7_60.active");
    EXPECT_EQ(bindings[1].path, "pipe_7_61.active");
    ASSERT_EQ(runtime.pipeEvents().size(), 1u);  // pipe_7_61 starts true
    // The event holds an index into pipeBindings(), so 1 means pipe_7_61.
    EXPECT_EQ(runtime.pipeEvents()[0].binding, 1);
    EXPECT_FALSE(runtime.pipeEvents()[0].release);
    // Initial values are no changes: loading queues the pipe event but records nothing for the
    // callback.
    EXPECT_TRUE(runtime.pendingChanges().empty());
    EXPECT_EQ(runtime.timeUs(), 0u);
    EXPECT_EQ(runtime.nextAnalogTickUs(), 5000u);
    EXPECT_TRUE(runtime.needsRealTime());
}

TEST_F(RuntimeTest, AnalogGridPointsAreProcessedInOrderWithTheirOwnTimes) {
    // Drops the event queued at load for pipe_7_61, so the count at the end of the test sees
    // pipe_7_60 alone.
    runtime.clearPipeEvents();
    ASSERT_TRUE(runtime.setAnalogAndFlush("s.level", 1.0, 1000));
    ASSERT_EQ(paths, std::vector<std::string>{"s.level"});
    EXPECT_EQ(seen[0].timeUs, 1000u);
    EXPECT_EQ(seen[0].kind, 1);
    EXPECT_DOUBLE_EQ(seen[0].oldValue, 0.5);
    // c.gain is s.level * 2 + c.out. It still shows 0.5 * 2 + 0 = 1, because time 1000 lies before
    // the first grid point at 5000.
    EXPECT_DOUBLE_EQ(analog("c.gain"), 1.0);  // not recomputed before the grid point
    seen.clear();
    paths.clear();

    // Passes the grid points 5000 and 10000. At 5000 the gain becomes 1.0 * 2 + 0 = 2 and its
    // record carries that time, not 12000. At 10000 the result is the same, so there is no second
    // record.
    ASSERT_TRUE(runtime.advanceAndFlush(12000));
    ASSERT_EQ(paths, std::vector<std::string>{"c.gain"});
    EXPECT_EQ(seen[0].timeUs, 5000u);
    EXPECT_DOUBLE_EQ(seen[0].newValue, 2.0);
    EXPECT_EQ(runtime.timeUs(), 12000u);
    EXPECT_EQ(runtime.nextAnalogTickUs(), 15000u);

    // A digital change reaches the analog side only at the next grid point.
    const PathValue batch[] = {{"k.down", true}, {"s.on", true}};
    seen.clear();
    paths.clear();
    ASSERT_TRUE(runtime.applyBatchAndFlush(batch, 12000));  // exactly the logic time: accepted
    // The written inputs come first, in batch order, followed by what was calculated from them.
    // All four records share one batch number.
    EXPECT_EQ(paths, (std::vector<std::string>{"k.down", "s.on", "c.out", "pipe_7_60.active"}));
    EXPECT_EQ(seen[0].batch, seen[3].batch);
    EXPECT_DOUBLE_EQ(analog("c.gain"), 2.0);
    seen.clear();
    paths.clear();
    // 15000 is itself a grid point and is processed on arrival. c.out now counts as 1, so the gain
    // is 1.0 * 2 + 1 = 3.
    ASSERT_TRUE(runtime.advanceAndFlush(15000));
    ASSERT_EQ(paths, std::vector<std::string>{"c.gain"});
    EXPECT_DOUBLE_EQ(seen[0].newValue, 3.0);
    EXPECT_EQ(seen[0].timeUs, 15000u);
    ASSERT_EQ(runtime.pipeEvents().size(), 1u);
    EXPECT_EQ(runtime.pipeEvents()[0].binding, 0);
}

// Each row must be refused for the reason it names. The logic time is moved to 20000 first, and
// the rows that are not about time write at exactly 20000, a time that would be accepted.
TEST_F(RuntimeTest, RefusedWritesChangeNothing) {
    ASSERT_TRUE(runtime.advanceAndFlush(20000));
    seen.clear();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char* what;
        std::function<bool()> write;
    };
    const Row rows[] = {
        {"earlier time", [&] { return runtime.setDigital("k.down", true, 19999); }},
        {"unknown path", [&] { return runtime.setDigital("nope.down", true, 20000); }},
        {"calculated", [&] { return runtime.setDigital("c.out", true, 20000); }},
        {"analog path as digital", [&] { return runtime.setDigital("s.level", true, 20000); }},
        {"NaN analog", [&] { return runtime.setAnalog("s.level", std::nan(""), 20000); }},
        {"infinite analog", [&] { return runtime.setAnalog("s.level", inf, 20000); }},
        {"calculated analog", [&] { return runtime.setAnalog("c.gain", 1.0, 20000); }},
        {"digital path as analog", [&] { return runtime.setAnalog("k.down", 1.0, 20000); }},
        {"analog earlier time", [&] { return runtime.setAnalog("s.level", 2.0, 100); }},
        {"advance backwards", [&] { return runtime.advanceTo(19000); }},
        {"one bad path in a batch",
         [&] {
             // The bad path sits between two good ones. A batch is taken whole or not at all, so
             // k.down, which comes before it, must stay false too.
             const PathValue batch[] = {{"k.down", true}, {"missing", true}, {"s.on", true}};
             return runtime.applyBatchAndFlush(batch, 20000);
         }},
    };
    for (const Row& row : rows) {
        EXPECT_FALSE(row.write()) << row.what;
        // The plain setters do not flush, so a record left by a refused write would show up here
        // and not in seen.
        EXPECT_TRUE(runtime.pendingChanges().empty()) << row.what;
        EXPECT_FALSE(digital("k.down")) << row.what;
        EXPECT_FALSE(digital("s.on")) << row.what;
        EXPECT_DOUBLE_EQ(analog("s.level"), 0.5) << row.what;
        EXPECT_EQ(runtime.timeUs(), 20000u) << row.what;
    }
    EXPECT_TRUE(seen.empty());

    // A runtime without a document answers reads, writes and advances with false.
    LogicRuntime unloaded;
    bool value = false;
    EXPECT_FALSE(unloaded.getDigital("k.down", value));
    EXPECT_FALSE(unloaded.setDigital("k.down", true, 1));
    EXPECT_FALSE(unloaded.advanceTo(1));
}

TEST_F(RuntimeTest, EmptyBatchDeliversNothingAndSameValuesRecordNothing) {
    ASSERT_TRUE(runtime.setDigital("k.down", true, 10));  // recorded, not flushed
    EXPECT_EQ(runtime.pendingChanges().size(), 1u);
    // An empty batch succeeds but does not flush either: the k.down record from the line above
    // stays pending until flushChanges().
    EXPECT_TRUE(runtime.applyBatchAndFlush({}, 10));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(runtime.pendingChanges().size(), 1u);
    runtime.flushChanges();
    seen.clear();
    const PathValue same[] = {{"k.down", true}, {"s.on", false}};
    ASSERT_TRUE(runtime.applyBatchAndFlush(same, 20));
    EXPECT_TRUE(seen.empty());
    // Set and back within one batch: no record.
    const PathValue flip[] = {{"s.on", true}, {"s.on", false}};
    // k.down is held, so c.out would follow s.on up and down, yet it leaves no record either.
    // Records compare the values before and after the batch, not the steps between.
    ASSERT_TRUE(runtime.applyBatchAndFlush(flip, 30));
    EXPECT_TRUE(seen.empty());
}

TEST_F(RuntimeTest, ChangeRecordsCarryTagBatchAndVelocity) {
    ASSERT_TRUE(runtime.setInputAndFlush("s.on", true, 10));
    {
        // The tag applies to changes made while this object lives, so the write has to stay inside
        // the braces. Calculated changes caused by the write carry the same tag.
        ScopedChangeSource tag(5);
        ASSERT_TRUE(runtime.setInputAndFlush("k.down", true, 20));
    }
    // Setting s.on alone changes nothing calculated, because k.down is still false. The second
    // write completes k.down && s.on and so brings three records.
    ASSERT_EQ(seen.size(), 4u);  // s.on, then k.down, c.out, pipe
    EXPECT_EQ(seen[0].source, 0);
    EXPECT_EQ(seen[1].source, 5);
    EXPECT_EQ(seen[2].source, 5);
    EXPECT_EQ(seen[0].velocity, -1);
    // Each write gets a higher batch number, shared by the changes that follow from it. Velocity
    // is -1 for a change that no key event caused.
    EXPECT_LT(seen[0].batch, seen[1].batch);
    EXPECT_EQ(seen[1].batch, seen[2].batch);
}

TEST_F(RuntimeTest, KeyEventTable) {
    struct Row {
        const char* manual;
        std::int32_t note;
        bool down;
        std::int32_t velocity;
        bool accepted;
        bool expected;
    };
    const Row rows[] = {
        {"Great Organ", 60, true, 64, true, true},    {"Great Organ", 60, true, 0, true, false},
        {"Great Organ", 60, true, 100, true, true},   {"Great Organ", 60, false, 100, true, false},
        {"Great Organ", 128, true, 64, false, false}, {"Great Organ", 60, true, 128, false, false},
        {"Great.Organ", 60, true, 64, true, true},    {"Great Organ", 61, true, 64, false, false},
    };
    std::uint64_t t = 100;
    for (const Row& row : rows) {
        // Lets go of the key before each row, so that a press is a real change and leaves a
        // record. The time keeps rising from step to step, since an earlier one would be refused.
        runtime.setInputAndFlush("manual_Great_Organ_key_60.down", false, t);
        seen.clear();
        EXPECT_EQ(runtime.keyEvent(row.manual, row.note, row.down, row.velocity, ++t), row.accepted)
            << row.manual << " " << row.note << " " << row.velocity;
        EXPECT_EQ(digital("manual_Great_Organ_key_60.down"), row.expected) << row.velocity;
        if (row.expected) {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].velocity, row.velocity);
        }
        // The velocity is set only while keyEvent runs and is back to -1 afterwards, for refused
        // events too.
        EXPECT_EQ(currentKeyVelocity(), -1);
        ++t;
    }
}

TEST_F(RuntimeTest, KeyVelocityReachesCalculatedChangesAndIsRestoredWhenTheCallbackThrows) {
    ASSERT_TRUE(runtime.setInputAndFlush("s.on", true, 1));
    seen.clear();
    runtime.setChangeCallback([](const RuntimeChange& change) {
        if (change.path == "c.out") throw std::runtime_error("designer link down");
    });
    // With s.on already set, this write makes three records: k.down, c.out and the pipe. The
    // callback throws at the second, and the exception passes through the flush to the caller.
    EXPECT_THROW(runtime.setInputAndFlush("k.down", true, 2), std::runtime_error);
    EXPECT_EQ(currentKeyVelocity(), -1);
    // k.down and c.out were delivered (the second one threw); the pipe record waits.
    ASSERT_EQ(runtime.pendingChanges().size(), 1u);
    EXPECT_EQ(runtime.pendingChanges()[0].path, "pipe_7_60.active");

    runtime.setChangeCallback([this](const RuntimeChange& change) { seen.push_back(change); });
    runtime.flushChanges();
    ASSERT_EQ(seen.size(), 1u);
    runtime.clearPipeEvents();
    seen.clear();
    ASSERT_TRUE(runtime.setInputAndFlush("k.down", false, 3));
    // Nothing is calculated from this key, so it adds a single record with velocity 77 behind the
    // three that the plain release left with -1.
    ASSERT_TRUE(runtime.keyEvent("Great Organ", 60, true, 77, 4));
    ASSERT_EQ(seen.size(), 4u);  // k.down, c.out and the pipe, then the key
    EXPECT_EQ(seen.back().velocity, 77);
    EXPECT_EQ(seen.front().velocity, -1);
}

// Both first writes change a property called active on an entity that looks like a pipe, but
// neither was bound at load, so no event is queued. pipe_7_61 starts true, which makes writing
// false a real change and therefore a release.
TEST_F(RuntimeTest, FlushQueuesPipeEventsOnlyForBoundPaths) {
    runtime.clearPipeEvents();
    ASSERT_TRUE(runtime.setInputAndFlush("pipe_bad_x.active", true, 1));
    ASSERT_TRUE(runtime.setInputAndFlush("pipe_7_62.active", true, 2));
    EXPECT_TRUE(runtime.pipeEvents().empty());
    ASSERT_TRUE(runtime.setInputAndFlush("pipe_7_61.active", false, 3));
    ASSERT_EQ(runtime.pipeEvents().size(), 1u);
    EXPECT_TRUE(runtime.pipeEvents()[0].release);
    EXPECT_EQ(runtime.pipeEvents()[0].binding, 1);
}

// Each setDigital settles the timed rules by itself, so press and release at the same time 50 are
// not merged and the rising edge is seen. The release does not toggle again. The second press at
// 60 turns the state back to false.
TEST_F(RuntimeTest, TogglePressedTwiceAtOneTimeSeesOneRisingEdge) {
    ASSERT_TRUE(runtime.setDigital("t.pressed", true, 50));
    ASSERT_TRUE(runtime.setDigital("t.pressed", false, 50));
    EXPECT_TRUE(digital("t.state"));
    ASSERT_TRUE(runtime.setDigital("t.pressed", true, 60));
    ASSERT_TRUE(runtime.setDigital("t.pressed", false, 60));
    EXPECT_FALSE(digital("t.state"));
}

}  // namespace
}  // namespace sonnarius::logic
