// The room the voice players take: players for the organ's perspectives alone, for the slots the
// organ starts with, more as slots sound, and no slot handed out without room for its players.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/engine/block/voice_engine.h"
#include "player/engine/render/sample_job_factory.h"
#include "tests/player/engine/render/sample_voice_fixture.h"

namespace sonnarius::engine::render {
namespace {

using engine::testing::GeneratedPipes;
using engine::testing::PlayerRig;

voice::VoicePoolSetup largePool() {
    voice::VoicePoolSetup setup;
    setup.slotCount = 16384;
    setup.rankCount = 4;
    return setup;
}

// A pool of 16384 slots over an organ of two perspectives: players for 300 slots at the start
// (two mappings of 256 slots, two players each) where the pool would take 16384 × 3; the pool
// hands out those alone until more room is made, and playing on then takes the slots beyond.
TEST(PlayerRoom, SlotsAreHandedOutOnlyWhereTheirPlayersHaveRoom) {
    GeneratedPipes pipes;
    for (std::int32_t pipe = 0; pipe < 61; ++pipe) pipes.addPipe(0, pipe, 220.0, 2);
    SlotPlayersSetup players;
    players.perspectives = 2;
    players.initialSlots = 300;
    PlayerRig rig(pipes, {}, players, 1, largePool());
    EXPECT_EQ(rig.players().reservedSlots(), 512u);
    EXPECT_EQ(rig.players().bytesFor(512), 512u * 2 * sizeof(voice::Voice));
    EXPECT_EQ(rig.pool().usableSlots(), 512u);
    EXPECT_EQ(rig.pool().freeCount(), 512u);

    // Every pipe struck nine times: 549 slots wanted (the earlier strikes sound on as tails).
    for (int round = 0; round < 9; ++round) {
        for (std::int32_t pipe = 0; pipe < 61; ++pipe) rig.pool().startPipeVoice(0, pipe);
        rig.pass(64);
    }
    EXPECT_EQ(rig.pool().builtSlots(), 512u) << "no slot beyond the players' room";
    EXPECT_EQ(rig.pool().freeCount(), 0u);
    EXPECT_GT(rig.pool().counters().stolen + rig.pool().counters().rejected, 0u);

    std::string refusal;
    EXPECT_EQ(rig.players().reservePlayers(1000, refusal), 1024u);
    EXPECT_EQ(refusal, "");
    EXPECT_EQ(rig.pool().usableSlots(), 1024u);
    for (std::int32_t pipe = 0; pipe < 61; ++pipe) rig.pool().startPipeVoice(0, pipe);
    const std::vector<float> out = rig.pass(256);
    EXPECT_GT(rig.pool().builtSlots(), 512u) << "the new room is used";
    const auto slot = rig.slotOf(0, 60);
    ASSERT_GE(slot, 512u);
    EXPECT_NE(rig.players().player(slot, 1), nullptr);
    EXPECT_EQ(rig.players().player(slot, 2), nullptr) << "no player for a perspective the organ lacks";
    EXPECT_GT(engine::testing::rms(out, 0, 256), 0.0);
}

// The engine makes room ahead of use as it prepares the voices' memory: for as many slots again
// as have sounded at once, at least 512 beyond them.
TEST(PlayerRoom, TheEngineMakesRoomAheadOfTheSlotsThatSounded) {
    GeneratedPipes pipes;
    for (std::int32_t pipe = 0; pipe < 61; ++pipe) pipes.addPipe(0, pipe, 220.0, 2);
    SlotPlayersSetup players;
    players.perspectives = 2;
    players.initialSlots = 1;
    const SampleJobFactory jobs(players);
    block::VoiceEngineSetup setup;
    setup.pool = largePool();
    setup.workers.workers = 1;
    block::VoiceEngine engine(48000, setup, pipes, jobs);
    EXPECT_EQ(engine.pool().usableSlots(), 256u);
    EXPECT_EQ(engine.prepareVoiceMemory(), 512u);
    EXPECT_EQ(engine.pool().usableSlots(), 512u);
    std::vector<float> out(2 * 256);
    for (int round = 0; round < 8; ++round) {
        for (std::int32_t pipe = 0; pipe < 61; ++pipe) engine.pool().startPipeVoice(0, pipe);
        engine.processAudioBlock(out.data(), 256, 0);
    }
    ASSERT_EQ(engine.pool().builtSlots(), 488u);
    engine.prefaultVoiceMemory();
    EXPECT_EQ(engine.pool().usableSlots(), 1024u);
    EXPECT_EQ(engine.takeMemoryRefusal(), "");
}

}  // namespace
}  // namespace sonnarius::engine::render
