/*
 * Checks that applyEngineOptions carries the pool options over into the voice engine's setup. With
 * no voice limit among the options, the limit follows from the slot count: 1024 slots give 3 ×
 * 1024 = 3072, which the test expects.
 */
#include "player/engine/block/engine_options.h"

#include <gtest/gtest.h>


namespace sonnarius::engine::block {
namespace {

TEST(EngineOptions, AppliedToTheSetup) {
    // poolslots=1024 fadeat=70 tails=2 tailfade=400 asiowarmup=10
    EngineOptions options;
    options.poolSlots = 1024;
    options.fadeAtPercent = 70;
    options.tailsPerPipe = 2;
    options.tailFadeMs = 400;
    options.warmupMs = 10;
    VoiceEngineSetup setup;
    applyEngineOptions(options, setup);
    EXPECT_EQ(setup.pool.slotCount, 1024u);
    EXPECT_EQ(setup.pool.classic.limit, 3u * 1024u) << "without poly= the limit is 3 × poolslots";
    EXPECT_EQ(setup.pool.classic.fadeAtPercent, 70u);
    EXPECT_EQ(setup.pool.classic.tailsPerPipe, 2u);
    EXPECT_EQ(setup.pool.classic.tailFadeMs, 400u);
}

}  // namespace
}  // namespace sonnarius::engine::block
