/*
 * Checks how queued events are placed inside an audio block and how the block is cut around them.
 * The first test calls the offset calculation directly. The others mostly pass event times, a
 * current time and a block length to a recorder, whose two callbacks log the frame each event
 * landed on and the pieces rendered. A piece's end becomes the position of the next event applied,
 * so callback order is what the assertions really test.
 */
#include "player/engine/render/sub_blocks.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

namespace sonnarius::engine::render {
namespace {

struct OffsetCase {
    std::uint64_t ageMs;
    std::uint64_t frames;
    std::uint64_t expected;
};

TEST(EventOffset, AgesAcrossBlockSizes) {
    // An event sounds 20 ms after its time, capped at the block's last frame: age 5 gives 15 ms ×
    // 48 = 720 in 1024 frames, but 511 in 512.
    const OffsetCase cases[] = {
        {0, 1024, 960}, {0, 256, 255}, {0, 64, 63},   {5, 1024, 720}, {5, 512, 511},  {19, 1024, 48},
        {19, 32, 31},   {20, 1024, 0}, {25, 1024, 0}, {10, 480, 479}, {10, 481, 480}, {1, 1, 0},
    };
    for (const OffsetCase& c : cases) {
        EXPECT_EQ(eventOffset(48000, c.ageMs, c.frames), c.expected) << "age " << c.ageMs << " frames " << c.frames;
    }
    EXPECT_EQ(eventOffset(44100, 3, 4096), 749u);  // 44100 × 17 / 1000, truncated
}

// Records where each event was applied and which sub-blocks were rendered.
struct Trace {
    std::vector<std::uint64_t> appliedAt;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> subBlocks;
    // End of the last rendered piece; run() does not reset it or subBlocks, so each run needs a
    // fresh Trace.
    std::uint64_t position = 0;
    std::uint64_t late = 0;

    void run(const std::vector<std::uint64_t>& times, std::uint64_t now, std::uint64_t frames) {
        // The maximum value marks an event that was never applied, which frame 0 could not.
        appliedAt.assign(times.size(), std::numeric_limits<std::uint64_t>::max());
        subBlocks.reserve(64);  // the cutter runs as real-time code: the trace must not allocate
        late = runSubBlocks(
            times, now, 48000, frames, [&](std::size_t i, bool) { appliedAt[i] = position; },
            [&](std::uint64_t p, std::uint64_t n) {
                subBlocks.emplace_back(p, n);
                position = p + n;
            });
    }
};

TEST(SubBlocks, TwoEventsFiveMillisecondsApartSwitch240FramesApart) {
    Trace trace;
    trace.run({1000, 1005}, 1006, 1024);  // ages 6 and 1 ms: offsets 672 and 912
    ASSERT_EQ(trace.appliedAt.size(), 2u);
    EXPECT_EQ(trace.appliedAt[0], 672u);
    EXPECT_EQ(trace.appliedAt[1], 912u);
    EXPECT_EQ(trace.appliedAt[1] - trace.appliedAt[0], 240u);
    // The stretch between them is rendered with the first event only.
    bool found = false;
    for (const auto& [p, n] : trace.subBlocks) {
        if (p == 672) {
            EXPECT_EQ(n, 240u);
            found = true;
        }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(trace.late, 0u);
}

TEST(SubBlocks, SubBlocksCoverTheBlockInPiecesOfAtMost256) {
    Trace trace;
    trace.run({}, 0, 1000);
    std::uint64_t covered = 0;
    for (const auto& [p, n] : trace.subBlocks) {
        EXPECT_EQ(p, covered);
        EXPECT_LE(n, 256u);
        covered += n;
    }
    EXPECT_EQ(covered, 1000u);
    // Three pieces of 256 reach only 768 frames, so a fourth is needed.
    EXPECT_EQ(trace.subBlocks.size(), 4u);
}

TEST(SubBlocks, OldEventsApplyAtOnceAndOnlyThoseOlderThan20MsAreLate) {
    Trace trace;
    trace.run({100, 80, 79}, 100, 512);  // ages 0 (waits), 20 (not late), 21 (late): in ring order
    EXPECT_EQ(trace.appliedAt[0], 511u) << "an event of age 0 lands at the last frame of a short block";
    EXPECT_EQ(trace.appliedAt[1], 511u) << "events after a waiting one wait with it";
    EXPECT_EQ(trace.late, 1u);
}

TEST(SubBlocks, AZeroFrameBlockRendersNothingAndStillAppliesItsEvents) {
    Trace trace;
    trace.run({100}, 100, 0);
    EXPECT_TRUE(trace.subBlocks.empty());
    EXPECT_EQ(trace.appliedAt[0], 0u);
    // Zero frames give the cap of 100000; 2.5 ms spent on a 10 ms block gives 250.
    EXPECT_EQ(dspLoadPerMille(0.001, 0, 48000), 100000u);
    EXPECT_EQ(dspLoadPerMille(0.0025, 480, 48000), 250u);
    EXPECT_EQ(dspLoadPerMille(10.0, 48, 48000), 100000u);
}

}  // namespace
}  // namespace sonnarius::engine::render
