// The engine thread's side of the designer link runs inside the audio callback: taking commands,
// following logic changes and publishing the wind status must not allocate, lock or wait (the
// real-time guard counts it).
#include <gtest/gtest.h>

#include <optional>

#include "common/realtime.h"
#include "player/designer/live_block_sources.h"
#include "player/designer/live_protocol.h"
#include "player/designer/live_remote_server.h"
#include "tests/support/designer/demo_live_rig.h"
#include "tests/support/realtime/realtime_guard.h"

namespace sonnarius::live {
namespace {

TEST(LiveRealTime, TheEngineSideDoesNotAllocate) {
    auto server = makeLiveRemoteServer();
    server->setSampleSetId("set:rt");
    LiveLinkState& state = server->state();
    for (int i = 0; i < 500; ++i) {
        state.addProperty("entity_" + std::to_string(i) + ".down", false, LivePropertyMode::Input, 0.0);
    }
    state.addProperty("swell.position", true, LivePropertyMode::Input, 0.0);
    LiveLineHandler handler(state);
    std::string reply;
    for (int i = 0; i < 100; ++i) handler.answer("SET entity_" + std::to_string(i) + ".down 1", reply);
    handler.answer("WRES set:rt 0.5 10 2000", reply);
    handler.answer("VRESET set:rt", reply);
    LiveBlockSources sources(*server);

    logic::RuntimeChange change;
    change.path = "entity_250.down";
    change.newValue = 1.0;
    change.timeUs = 77;
    logic::RuntimeChange unknown = change;
    unknown.path = "not.in.the.table";

    fixtures::RealtimeViolationCounter counter;
    std::optional<RealtimeSection> section(std::in_place);
    logic::LivePropertyCommand command;
    int taken = 0;
    while (sources.popLiveCommand(command)) ++taken;
    LiveWindCommand wind;
    const bool windTaken = server->popWindCommand(wind);
    LiveVoicingCommand voicing;
    const bool voicingTaken = server->popVoicingCommand(voicing);
    server->onRuntimeChange(change);
    server->onRuntimeChange(unknown);
    sources.publishLogicTime(99);
    server->publishWindStatus(97.5f, 1.25f);
    for (std::uint32_t slot = 0; slot < 70; ++slot) server->publishRankWind(slot, 101, 99.0f, 0.5f);
    section.reset();

    EXPECT_EQ(counter.counts().total(), 0u);
    EXPECT_EQ(taken, 100);
    EXPECT_TRUE(windTaken);
    EXPECT_TRUE(voicingTaken);
    EXPECT_EQ(state.logicTimeUs(), 99u);
}

// The whole engine side of a block with designer commands waiting: the bridge takes them, commits
// each to the logic and the changes reach the link's table.
TEST(LiveRealTime, BlockStepsWithQueuedSetsDoNotAllocate) {
    fixtures::DemoLiveRig rig;
    LiveLineHandler handler(rig.server->state());
    std::string reply;
    handler.answer("SET stop_stop101.selected 1", reply);
    ASSERT_TRUE(rig.bridge->runBlockSteps(*rig.sources));  // first use of every path
    for (int round = 0; round < 2; ++round) {
        for (int key = 36; key <= 96; ++key) {
            handler.answer("SET manual_2_key_" + std::to_string(key) + ".down " + (round == 0 ? "1" : "0"), reply);
            ASSERT_EQ(reply, "OK\n");
        }
        fixtures::RealtimeViolationCounter counter;
        bool ok = false;
        {
            RealtimeSection section;
            ok = rig.bridge->runBlockSteps(*rig.sources);
        }
        EXPECT_TRUE(ok);
        EXPECT_EQ(counter.counts().total(), 0u) << "round " << round;
    }
    EXPECT_EQ(rig.voices.starts, 61u);
    EXPECT_EQ(rig.voices.releases, 61u);
    handler.answer("GSNAP pipe_101_96.active", reply);
    EXPECT_NE(reply.find("\"value\":false"), std::string::npos) << reply;
}

}  // namespace
}  // namespace sonnarius::live
