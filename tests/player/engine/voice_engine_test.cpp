/*
 * Drives the voice engine block by block and checks its output, status and pool counters, then
 * tests the MIDI ring on its own. Notes enter through voices(), and processAudioBlock turns them
 * into interleaved stereo and clears away finished slots. The cases cover warm-up, decay after
 * release, an empty block and a long run under the real-time counter.
 */
#include "player/engine/voice_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "tests/support/realtime/realtime_guard.h"

namespace sonnarius::engine {
namespace {

// Two perspectives per pipe make slots and stereo voices differ: one held pipe is 1 active slot
// but 2 stereo voices.
class TwoPerspectives final : public PipeSampleLookup {
public:
    PipeSamples find(std::int32_t, std::int32_t) const override { return {this, 2, false}; }
};

VoiceEngineSetup engineSetup(std::uint32_t workers, std::uint64_t warmup) {
    VoiceEngineSetup setup;
    setup.pool.slotCount = 256;
    setup.pool.rankCount = 2;
    setup.workers.workers = workers;
    setup.warmupFrames = warmup;
    return setup;
}

float peak(const std::vector<float>& out) {
    float p = 0.0f;
    for (const float x : out) p = std::max(p, std::abs(x));
    return p;
}

TEST(VoiceEngine, WarmUpBlocksAreSilentEvenWithAHeldPipe) {
    const TwoPerspectives samples;
    VoiceEngine engine(engineSetup(2, 512), samples);
    engine.voices().startPipeVoice(0, 33);
    // The buffer starts at 0.5, so a peak of zero proves that the engine wrote silence and did not
    // just leave the block alone.
    std::vector<float> out(256 * 2, 0.5f);
    engine.processAudioBlock(out.data(), 256, 0);
    EXPECT_EQ(peak(out), 0.0f);
    engine.processAudioBlock(out.data(), 256, 0);
    EXPECT_EQ(peak(out), 0.0f);
    // The warm-up of 512 frames covers two blocks of 256, so this third block is the first that
    // may sound.
    engine.processAudioBlock(out.data(), 256, 0);
    EXPECT_GT(peak(out), 0.0f) << "the pipe sounds once the warm-up is used up";
    EXPECT_EQ(engine.status().activeSlots, 1u);
    EXPECT_EQ(engine.status().stereoVoices, 2u);
}

TEST(VoiceEngine, ReleasedPipesDieAwayAndAreReaped) {
    const TwoPerspectives samples;
    VoiceEngine engine(engineSetup(2, 0), samples);
    std::vector<float> out(256 * 2);
    engine.voices().startPipeVoice(1, 10);
    engine.processAudioBlock(out.data(), 256, 0);
    EXPECT_GT(peak(out), 0.0f);
    engine.voices().releasePipeVoice(1, 10);
    // Only the last of these 40 blocks (10240 frames in all) is inspected, which leaves the
    // release time to end and its slot to be reaped.
    for (int i = 0; i < 40; ++i) engine.processAudioBlock(out.data(), 256, 0);
    EXPECT_EQ(peak(out), 0.0f);
    EXPECT_EQ(engine.status().activeSlots, 0u);
    EXPECT_EQ(engine.pool().counters().reaped, 1u);
}

TEST(VoiceEngine, AZeroFrameBlockTouchesNothingAndReadsFullLoad) {
    const TwoPerspectives samples;
    VoiceEngine engine(engineSetup(1, 0), samples);
    float sentinel = 7.0f;
    engine.processAudioBlock(&sentinel, 0, 0);
    EXPECT_EQ(sentinel, 7.0f);
    EXPECT_EQ(engine.status().dspLoad, 100000u);
    EXPECT_EQ(engine.status().failedBlocks, 0u);
}

TEST(VoiceEngine, TenThousandBlocksAfterWarmUpAllocateLockAndWaitForNothing) {
    const TwoPerspectives samples;
    // One worker: the pass protocol's own guard is covered by the coordinator's tests, and a
    // loaded shared machine makes thousands of multi-worker wakes slow.
    VoiceEngine engine(engineSetup(1, 1024), samples);
    std::vector<float> out(64 * 2);
    // 16 blocks of 64 frames use up the 1024 warm-up frames before the counter exists, so it sees
    // ordinary blocks only.
    for (int i = 0; i < 16; ++i) engine.processAudioBlock(out.data(), 64, 0);
    fixtures::RealtimeViolationCounter counter;
    for (int block = 0; block < 10000; ++block) {
        // On and off share the same block / 50, so they always name the same pipe: blocks 100 and
        // 125 both give 2, which is rank 0, pipe 2.
        if (block % 50 == 0) engine.voices().startPipeVoice(block / 50 % 2, block / 50 % 61);
        if (block % 50 == 25) engine.voices().releasePipeVoice(block / 50 % 2, block / 50 % 61);
        engine.midiInput().pushKey(0, 60, block % 2 == 0, static_cast<std::uint64_t>(block));
        engine.processAudioBlock(out.data(), 64, static_cast<std::uint64_t>(block));
    }
    EXPECT_EQ(counter.counts().total(), 0u);
    EXPECT_EQ(engine.status().failedBlocks, 0u);
    EXPECT_GT(engine.pool().counters().reaped, 0u);
}

TEST(MidiInputRing, AFullRingDropsAndCounts) {
    auto ring = std::make_unique<MidiInputRing>();
    // The index serves as the time stamp, so the order of draining can be checked below.
    for (std::size_t i = 0; i < kMidiRingEvents; ++i) ASSERT_TRUE(ring->pushKey(0, 60, true, i));
    EXPECT_FALSE(ring->pushKey(0, 61, true, 0));
    EXPECT_EQ(ring->droppedEvents(), 1u);
    std::vector<MidiInputEvent> out(10);
    EXPECT_EQ(ring->drain(out), 10u);
    // The tenth event out carries time 9: the overflow discarded the new event, not the oldest
    // ones.
    EXPECT_EQ(out[9].timeMs, 9u);
    EXPECT_TRUE(ring->pushKey(0, 62, true, 0));
}

}  // namespace
}  // namespace sonnarius::engine
