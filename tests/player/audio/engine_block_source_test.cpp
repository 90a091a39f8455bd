#include "player/audio/engine_block_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "demo_pedal_engine.h"
#include "platform/clock.h"
#include "tests/support/realtime/realtime_guard.h"

namespace sonnarius::audio {
namespace {

std::uint64_t fixedClock() { return 5000; }

// The ages the block gives keys stamped on the MIDI clock: a key stamped a second ahead is not
// late (so a block is never late by the clock alone, however slow the machine), one stamped
// 100 ms ago is. A block reading another clock (a steady clock with its own origin, wall time)
// would see both late or neither.
TEST(EngineBlockSource, AgesKeysOnTheClockTheMidiInputStamps) {
    // Read in order (the arguments of one comparison are read in either order): the MIDI clock
    // lies between two readings of the boot clock.
    const std::uint64_t before = platform::bootTimeMs();
    const std::uint64_t midi = midiClockMs();
    const std::uint64_t after = platform::bootTimeMs();
    EXPECT_LE(before, midi);
    EXPECT_LE(midi, after);
    struct Case {
        std::int64_t ageMs;
        std::uint64_t late;
    };
    for (const Case c : {Case{-1000, 0}, Case{100, 1}}) {
        SCOPED_TRACE(c.ageMs);
        testing::DemoPedalEngine organ;
        EngineBlockSource source(organ.engine, 256);
        std::vector<float> left(256), right(256);
        float* outs[2] = {left.data(), right.data()};
        ASSERT_TRUE(organ.ring->pushKey(
            0, 60, true, static_cast<std::uint64_t>(static_cast<std::int64_t>(midiClockMs()) - c.ageMs)));
        source.render(256, outs);
        EXPECT_GE(organ.subbassSlot(60), 0);
        EXPECT_EQ(organ.engine.status().lateEvents, c.late);
    }
}

// An output block larger than the engine's is played in engine blocks; the two channels are the
// engine's interleaved left and right.
TEST(EngineBlockSource, SplitsLargeBlocksAndTheStereoPair) {
    testing::DemoPedalEngine played, reference;
    EngineBlockSource source(played.engine, 256, fixedClock);
    for (testing::DemoPedalEngine* organ : {&played, &reference})
        ASSERT_TRUE(organ->ring->pushKey(0, 48, true, fixedClock() - 20));
    std::vector<float> left(1000), right(1000);
    float* outs[2] = {left.data(), right.data()};
    {
        const fixtures::RealtimeViolationCounter violations;
        source.render(1000, outs);
        EXPECT_EQ(violations.counts().total(), 0u);
    }
    std::vector<float> interleaved(2 * 1000);
    for (std::uint64_t done = 0; done < 1000; done += std::min<std::uint64_t>(256, 1000 - done))
        reference.engine.processAudioBlock(interleaved.data() + 2 * done, std::min<std::uint64_t>(256, 1000 - done),
                                           fixedClock());
    std::size_t wrong = 0;
    float peak = 0.0f;
    for (std::size_t i = 0; i < 1000; ++i) {
        if (left[i] != interleaved[2 * i] || right[i] != interleaved[2 * i + 1]) ++wrong;
        peak = std::max(peak, std::abs(left[i]));
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(peak, 0.0f);
}

}  // namespace
}  // namespace sonnarius::audio
