/*
 * Checks the property table behind the live link, the text replies made from it, and the ring that
 * carries commands to the engine. LiveLinkState::buildTable copies paths, types, modes and current
 * values from a LogicRuntime; later changes arrive through onRuntimeChange, and a LiveLineHandler
 * answers lines from that state. Commands go the other way: a SET is only queued, and the last
 * test shows that the logic changes when the engine bridge runs its block steps. All of it runs on
 * the test's own thread, so each step can be checked before the next.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/fnv1a.h"
#include "player/designer/live_block_sources.h"
#include "player/designer/live_link_state.h"
#include "player/designer/live_protocol.h"
#include "tests/support/designer/demo_live_rig.h"

namespace sonnarius::live {
namespace {

// A property without a mode shows up as input. With s.on initially true, pressing k.down alone
// turns c.out on, and the level of 0.5 gives a gain of 1.
const char* const kLogic = R"({
  "format": "sonnarius-organ-logic", "schemaVersion": 1,
  "entities": [
    {"id": "k", "type": "key", "properties": {"down": {"type": "bool"}}},
    {"id": "s", "type": "stop", "properties": {
        "on": {"type": "bool", "mode": "state", "initial": true},
        "level": {"type": "float", "initial": 0.5}}},
    {"id": "c", "type": "calc", "properties": {
        "out": {"type": "bool", "mode": "calculated", "expression": "k.down && s.on"},
        "gain": {"type": "float", "mode": "calculated", "expression": "s.level * 2"}}}
  ]
})";

// Returns the reply as the handler wrote it, including the newline that ends a GSNAP or SET reply.
std::string answer(LiveLineHandler& handler, const std::string& line) {
    std::string reply;
    handler.answer(line, reply);
    return reply;
}

TEST(LiveTable, BuiltFromTheRuntimeInEntityAndPropertyOrderWithHashAndTime) {
    logic::LogicRuntime runtime;
    std::vector<logic::Diagnostic> diagnostics;
    ASSERT_TRUE(runtime.load(kLogic, diagnostics));
    // Comes before the table is built, so the table has to take the current value and the time
    // 250, not the initial state.
    ASSERT_TRUE(runtime.setInputAndFlush("k.down", true, 250));
    auto state = std::make_unique<LiveLinkState>();
    state->addProperty("left.over", false, LivePropertyMode::Input, 0.0);  // an earlier table goes
    state->buildTable(runtime, kLogic);

    // The expected order is read from the runtime, so the test does not depend on how the runtime
    // sorts its entities.
    std::vector<std::string> expected;
    for (const auto& entity : runtime.entities()) {
        for (const auto& property : entity.properties) expected.push_back(entity.id + "." + property.name);
    }
    ASSERT_EQ(state->propertyCount(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(state->property(i).path, expected[i]);
    EXPECT_FALSE(state->findProperty("left.over"));
    // The hash covers the JSON text exactly as passed in; a changed space would give another
    // value.
    EXPECT_EQ(state->logicHash(), fnv1a64(kLogic));
    EXPECT_EQ(state->logicTimeUs(), 250u);

    LiveLineHandler handler(*state);
    EXPECT_EQ(answer(handler, "GSNAP k.down s.on s.level c.out c.gain"),
              "{\"version\":1,\"properties\":["
              "{\"path\":\"k.down\",\"type\":\"digital\",\"mode\":\"input\",\"value\":true},"
              "{\"path\":\"s.on\",\"type\":\"digital\",\"mode\":\"state\",\"value\":true},"
              "{\"path\":\"s.level\",\"type\":\"analog\",\"mode\":\"input\",\"value\":0.5},"
              "{\"path\":\"c.out\",\"type\":\"digital\",\"mode\":\"calculated\",\"value\":true},"
              "{\"path\":\"c.gain\",\"type\":\"analog\",\"mode\":\"calculated\",\"value\":1}]}\n");
    const std::string snap = answer(handler, "SNAP");
    // The hash is sent as a quoted decimal string, as a 64-bit number would lose digits in readers
    // that hold JSON numbers as doubles.
    EXPECT_EQ(snap.rfind("{\"version\":1,\"hash\":\"" + std::to_string(fnv1a64(kLogic)) + "\",\"timeUs\":250,", 0), 0u)
        << snap;
}

TEST(LiveTable, ChangesOfTheRuntimeUpdateValuesAndTheLogicTime) {
    logic::LogicRuntime runtime;
    std::vector<logic::Diagnostic> diagnostics;
    ASSERT_TRUE(runtime.load(kLogic, diagnostics));
    auto state = std::make_unique<LiveLinkState>();
    state->buildTable(runtime, kLogic);
    // Set after buildTable, so the checks below see only what the callback brings. It refers to
    // state, which must stay alive as long as the runtime reports changes.
    runtime.setChangeCallback([&](const logic::RuntimeChange& change) { state->onRuntimeChange(change); });
    LiveLineHandler handler(*state);

    // One input gives two changes, k.down and the calculated c.out, and both must reach the table.
    ASSERT_TRUE(runtime.setInputAndFlush("k.down", true, 1000));
    ASSERT_TRUE(runtime.setAnalogAndFlush("s.level", 0.1, 2000));
    // The reply follows the order of the request, not of the table, where s.level stands before
    // c.out. 0.1 is printed with 17 significant digits so that it reads back as the same double.
    EXPECT_EQ(answer(handler, "GSNAP k.down c.out s.level"),
              "{\"version\":1,\"properties\":["
              "{\"path\":\"k.down\",\"type\":\"digital\",\"mode\":\"input\",\"value\":true},"
              "{\"path\":\"c.out\",\"type\":\"digital\",\"mode\":\"calculated\",\"value\":true},"
              "{\"path\":\"s.level\",\"type\":\"analog\",\"mode\":\"input\",\"value\":0.10000000000000001}]}\n");
    EXPECT_EQ(state->logicTimeUs(), 2000u);

    // A change of a path the table lacks still moves the time; the block's own time follows.
    logic::RuntimeChange foreign;
    foreign.path = "not.in.table";
    foreign.newValue = 1;
    foreign.timeUs = 3000;
    state->onRuntimeChange(foreign);
    EXPECT_EQ(state->logicTimeUs(), 3000u);
    state->publishLogicTime(3500);
    EXPECT_EQ(state->logicTimeUs(), 3500u);
}

TEST(LiveTable, APathNamedTwiceKeepsItsFirstEntryInTheIndex) {
    auto state = std::make_unique<LiveLinkState>();
    state->addProperty("a.x", false, LivePropertyMode::Input, 0.0);
    state->addProperty("a.x", true, LivePropertyMode::Calculated, 7.0);
    LiveLineHandler handler(*state);
    logic::RuntimeChange change;
    change.path = "a.x";
    change.newValue = 1.0;
    // Goes to the first entry, turning its value from false to true; the second keeps its 7.
    state->onRuntimeChange(change);
    EXPECT_EQ(
        answer(handler, "GSNAP a.x"),
        "{\"version\":1,\"properties\":[{\"path\":\"a.x\",\"type\":\"digital\",\"mode\":\"input\",\"value\":true}]}\n");
    // Accepted because the path leads to the first entry, an input, and not to the calculated one.
    EXPECT_EQ(answer(handler, "SET a.x 1"), "OK\n");
    // The second entry is out of reach by name but still listed in a full snapshot.
    EXPECT_NE(
        answer(handler, "SNAP").find("{\"path\":\"a.x\",\"type\":\"analog\",\"mode\":\"calculated\",\"value\":7}"),
        std::string::npos);
}

TEST(LiveRing, CountersWrapAt32Bits) {
    // The four pushes use the counts 0xFFFFFFFE, 0xFFFFFFFF, 0 and 1 and leave the write counter
    // at 2. The size is 2 minus 0xFFFFFFFE in 32 bits, which is 4.
    auto ring = std::make_unique<LiveRing<LiveWindCommand, 4>>(0xFFFFFFFEu);
    for (int i = 0; i < 4; ++i) {
        LiveWindCommand command;
        command.id = i;
        ASSERT_TRUE(ring->push(command));
    }
    // All four slots can be filled; the fifth push is refused and must not overwrite the oldest
    // record.
    EXPECT_FALSE(ring->push(LiveWindCommand{}));
    EXPECT_EQ(ring->size(), 4u);
    for (int i = 0; i < 4; ++i) {
        LiveWindCommand command;
        ASSERT_TRUE(ring->pop(command));
        EXPECT_EQ(command.id, i);
    }
    LiveWindCommand none;
    EXPECT_FALSE(ring->pop(none));
    EXPECT_EQ(none.id, -1);  // untouched
}

// The demo organ's logic driven through the engine bridge: a designer SET of a stop and a key,
// taken by the block steps, shows in the next snapshot with the pipe it sounds and the logic
// time of the change.
TEST(LiveBridge, SetCommandsReachTheLogicThroughTheBlockSteps) {
    fixtures::DemoLiveRig rig;
    LiveLineHandler handler(rig.server->state());

    // OK means that the command was queued, not that the logic has changed.
    ASSERT_EQ(answer(handler, "SET stop_stop101.selected 1"), "OK\n");
    ASSERT_EQ(answer(handler, "SET manual_2_key_60.down 1"), "OK\n");
    const std::string before = answer(handler, "GSNAP manual_2_key_60.down pipe_101_60.active");
    // The closing bracket ties the match to the last property asked for, the pipe.
    EXPECT_NE(before.find("\"value\":false}]"), std::string::npos) << "applied only by the engine: " << before;

    ASSERT_TRUE(rig.bridge->runBlockSteps(*rig.sources));
    EXPECT_EQ(answer(handler, "GSNAP manual_2_key_60.down pipe_101_60.active stop_stop101.selected"),
              "{\"version\":1,\"properties\":["
              "{\"path\":\"manual_2_key_60.down\",\"type\":\"digital\",\"mode\":\"input\",\"value\":true},"
              "{\"path\":\"pipe_101_60.active\",\"type\":\"digital\",\"mode\":\"calculated\",\"value\":true},"
              "{\"path\":\"stop_stop101.selected\",\"type\":\"digital\",\"mode\":\"input\",\"value\":true}]}\n");
    // The time in the snapshot is the runtime's own after the block, and the next line shows that
    // it moved.
    EXPECT_EQ(rig.server->state().logicTimeUs(), rig.runtime.timeUs());
    EXPECT_GT(rig.runtime.timeUs(), 0u);
    // The switch's state byte follows, so the register panel shows it.
    EXPECT_EQ((*rig.switchStates)[0].load(), 1);
    // Stop and key together sound one pipe, so exactly one voice starts.
    EXPECT_EQ(rig.voices.starts, 1u);
    EXPECT_EQ(rig.bridge->failures(), 0u);

    LiveSetCommand none;
    EXPECT_FALSE(rig.server->popPropertySet(none));  // all taken
}

}  // namespace
}  // namespace sonnarius::live
