/*
 * Pins down the benchmark's timetable and its block statistics with exact frame numbers at 48 kHz.
 * The plan turns a position into a stage and into the next frame at which a block must end. The
 * statistics take blocks with a stage index from the caller, count them by load and log the slow
 * ones, using the plan to place each block within its stage.
 */
#include <gtest/gtest.h>

#include "player/program/benchmark_playback.h"

using namespace sonnarius::program;

namespace {

TEST(BenchmarkPlan, StagesAndCutsAt48kHz) {
    const BenchmarkPlan plan(48000, std::uint64_t{96000});  // a two-second MIDI file
    EXPECT_EQ(plan.mode(), 7);
    EXPECT_EQ(plan.leadInEnd(), 864000u);
    // 18 s of lead-in, the file's 2 s, then 5 s more: 1200000 frames, where stage 6 ends too.
    EXPECT_EQ(plan.end(), 864000u + 96000u + 240000u);
    struct Case {
        std::uint64_t position;
        int stage;
        std::uint64_t cut;  // with no MIDI event pending
    };
    // Positions sit on both sides of each edge, since a stage owns its first frame but not its
    // end. The last 60 ms mark, 576000 + 50 x 2880, falls on stage 4's end at 720000.
    const Case cases[] = {
        {0, 0, 144000},       {143999, 0, 144000},   {144000, 1, 288000},      {575999, 3, 576000}, {576000, 4, 578880},
        {578879, 4, 578880},  {578880, 4, 581760},   {719999, 4, 720000},      {720000, 5, 864000}, {863999, 5, 864000},
        {864000, 6, 1200000}, {1199999, 6, 1200000}, {1200000, 7, UINT64_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plan.stageAt(c.position), c.stage) << c.position;
        EXPECT_EQ(plan.nextCut(c.position, std::nullopt), c.cut) << c.position;
    }
    // The 60 ms marks come from 12 s on: 576000 + k x 2880.
    EXPECT_EQ(plan.nextCut(576000 + 2880 * 10 + 1, std::nullopt), 576000u + 2880u * 11);
    // In the MIDI-file stage the next event cuts too; events before the position do not.
    EXPECT_EQ(plan.nextCut(864000, std::uint64_t{480}), 864480u);
    // Event times count from the file's start: 864000 + 480 is already behind 865000, which leaves
    // the stage's end as the cut.
    EXPECT_EQ(plan.nextCut(865000, std::uint64_t{480}), 1200000u);
    // Events do not cut the lead-in.
    EXPECT_EQ(plan.nextCut(0, std::uint64_t{10}), 144000u);
}

TEST(BenchmarkPlan, WithoutAMidiFileTheLeadInIsTheWholeRun) {
    const BenchmarkPlan plan(48000, std::nullopt);
    EXPECT_EQ(plan.mode(), 6);
    EXPECT_EQ(plan.end(), 864000u);
    EXPECT_EQ(plan.stageAt(863999), 5);
    // Stage 6 is skipped: the frame after the lead-in is already 7, the finished state.
    EXPECT_EQ(plan.stageAt(864000), 7);
}

TEST(BenchmarkStatistics, SlowBlocksAndOverloadCounters) {
    const BenchmarkPlan plan(48000, std::uint64_t{48000});
    BenchmarkStatistics stats(plan);
    BlockFigures block;
    block.frames = 256;
    block.position = 1000;
    block.loadPermille = 900;  // slow, outside the MIDI-file stage
    stats.addBlock(0, block);
    EXPECT_EQ(stats.stage(0).over80.load(), 1u);
    EXPECT_EQ(stats.stage(0).over100.load(), 0u);
    ASSERT_EQ(stats.slowBlocks(), 1u);
    // Stages are indexed from 0 but logged from 1.
    EXPECT_EQ(stats.slowBlock(0).stage, 1);
    EXPECT_FALSE(stats.slowBlock(0).firstSecond);

    block.loadPermille = 100;
    stats.addBlock(1, block);  // fast: no record
    EXPECT_EQ(stats.slowBlocks(), 1u);
    block.position = plan.leadInEnd() + 100;  // within the first second of the MIDI file
    // At 10 % load only the first-second rule can log this block.
    stats.addBlock(6, block);
    ASSERT_EQ(stats.slowBlocks(), 2u);
    EXPECT_TRUE(stats.slowBlock(1).firstSecond);
    EXPECT_EQ(stats.slowBlock(1).positionInStage, 100u);
    block.loadPermille = 1600;
    stats.addBlock(6, block);
    EXPECT_EQ(stats.stage(6).over150.load(), 1u);
    EXPECT_EQ(stats.stage(6).maxLoad.load(), 1600u);
    EXPECT_EQ(stats.stage(6).blocks.load(), 2u);
}

TEST(BenchmarkStatistics, AFullSlowBlockLogCountsTheOverflow) {
    const BenchmarkPlan plan(48000, std::nullopt);
    BenchmarkStatistics stats(plan);
    BlockFigures block;
    block.loadPermille = 850;
    // 85 % load makes each block slow, so the last three find the log full.
    for (std::size_t i = 0; i < BenchmarkStatistics::kSlowBlockCapacity + 3; ++i) stats.addBlock(2, block);
    EXPECT_EQ(stats.slowBlocks(), BenchmarkStatistics::kSlowBlockCapacity);
    EXPECT_EQ(stats.slowOverflow(), 3u);
}

}  // namespace
