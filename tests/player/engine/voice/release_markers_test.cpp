// Releases in table mode start at the phase-matched points the release analysis found.
#include <gtest/gtest.h>

#include <vector>

#include "player/engine/render/sample_render_job.h"
#include "tests/player/engine/render/sample_voice_fixture.h"

namespace sonnarius::engine::voice {
namespace {

using testing::GeneratedPipes;
using testing::PlayerRig;

TEST(ReleaseMarkers, TheReleaseStartsWhereTheMainLayerReachesTheMatchedPoint) {
    // The pipe's first loop choice is its second loop, {36000, 36000 + 150 periods − 1}, whose
    // crossfade jumps back to 36000 (period 218 frames at 220 Hz: the loop ends at 68699).
    struct Case {
        const char* name;
        double hz;
        std::uint64_t heldFrames;
        std::vector<samples::ReleaseMatchPoint> points;
        std::uint64_t delay;  // frames the main layer plays on
        float gain;
        std::uint64_t releaseAt;  // the main layer's frame when the release starts
    };
    const Case cases[] = {
        {"the next point ahead", 220.0, 19200, {{5000, 0.9f}, {20000, 0.6f}, {30000, 0.5f}}, 800, 0.6f, 20000},
        {"across the loop jump", 220.0, 57600, {{40000, 0.7f}}, 68700 - 57600 + 40000 - 36000, 0.7f, 40000},
        {"no point before the loop end", 220.0, 19200, {}, 0, 0.8f, 19200},
        {"above 500 Hz", 880.0, 19200, {{20000, 0.6f}}, 0, 0.8f, 19200},
    };
    for (const Case& c : cases) {
        GeneratedPipes pipes;
        pipes.addPipe(0, 9, c.hz);
        loading::PipeSampleSet& set = *pipes.note(0, 9).sets[0];
        set.match.analysed = 1;
        set.match.gain = {0.8f, 0.9f, 0.85f};
        set.match.points[0] = c.points;
        VoicePoolSetup now = PlayerRig::poolSetup();
        now.releaseOnWorkers = false;
        PlayerRig rig(pipes, {}, {}, 1, now);
        std::vector<float> out;
        rig.pool().startPipeVoice(0, 9);
        rig.render(c.heldFrames, out);
        const Voice& voice = *rig.players().player(rig.slotOf(0, 9), 0);
        rig.pool().releasePipeVoice(0, 9);
        ASSERT_EQ(voice.releaseIndex, 0) << c.name;
        EXPECT_EQ(voice.releaseDelayLeft, c.delay) << c.name;
        EXPECT_EQ(voice.state, c.delay > 0 ? kReleaseDelay : kReleasing) << c.name;
        EXPECT_FLOAT_EQ(static_cast<float>(voice.releaseGain), c.gain) << c.name;
        rig.render(c.delay, out);
        EXPECT_EQ(voice.state, kReleasing) << c.name;
        EXPECT_EQ(voice.releaseFramesPlayed, 0u) << c.name;
        EXPECT_EQ(voice.loopReader.position - voice.mainRingFill(), c.releaseAt) << c.name;
    }
}

}  // namespace
}  // namespace sonnarius::engine::voice
