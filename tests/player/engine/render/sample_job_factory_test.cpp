// The voice engine with the sample players as its render job: what `sntool render` plays.
#include "player/engine/render/sample_job_factory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "player/engine/block/voice_engine.h"
#include "tests/player/engine/render/sample_voice_fixture.h"
#include "tests/support/realtime/realtime_guard.h"

namespace sonnarius::engine::render {
namespace {

using testing::GeneratedPipes;

block::VoiceEngineSetup engineSetup(std::uint32_t workers) {
    block::VoiceEngineSetup setup;
    setup.pool.slotCount = 64;
    setup.pool.rankCount = 2;
    setup.workers.workers = workers;
    return setup;
}

using testing::rms;

// A pipe held for 0.6 s and released, rendered by the engine in 256-frame blocks with every
// block inside the real-time guard: the recording sounds from its first block, its release tail
// follows the key up and dies away, and the slot is reaped. Two workers share the passes.
TEST(SampleJobFactory, TheEnginePlaysHeldPipesAndTheirReleasesInsideTheRealtimeGuard) {
    GeneratedPipes pipes;
    pipes.addPipe(1, 21, 440.0, 2);
    const SampleJobFactory factory;
    block::VoiceEngine engine(48000, engineSetup(2), pipes, factory);
    std::vector<float> out;
    std::vector<float> block(2 * 256);
    auto render = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            engine.processAudioBlock(block.data(), 256, 0);
            out.insert(out.end(), block.begin(), block.end());
        }
    };
    render(2);  // first blocks outside the guard: the workers settle in
    fixtures::RealtimeViolationCounter counter;
    const std::size_t keyDown = out.size() / 2;
    engine.voices().startPipeVoice(1, 21);
    render(112);  // about 0.6 s
    const std::size_t keyUp = out.size() / 2;
    engine.voices().releasePipeVoice(1, 21);
    render(188);  // about 1 s: the longest release lasts 0.75 s
    EXPECT_EQ(counter.counts().total(), 0u);
    EXPECT_EQ(engine.status().failedBlocks, 0u);

    EXPECT_EQ(rms(out, 0, keyDown), 0.0) << "silent before the key";
    EXPECT_GT(rms(out, keyDown, keyDown + 256), 0.01) << "the first block after the key sounds";
    EXPECT_GT(rms(out, keyDown + 4800, keyUp), 0.01) << "the held pipe sounds";
    EXPECT_GT(rms(out, keyUp, keyUp + 2400), 0.02) << "the release tail follows the key up";
    EXPECT_GT(rms(out, keyUp, keyUp + 2400), 4 * rms(out, keyUp + 24000, keyUp + 26400)) << "and dies away";
    EXPECT_EQ(rms(out, out.size() / 2 - 4800, out.size() / 2), 0.0) << "silence once the tail has ended";
    EXPECT_EQ(engine.status().activeSlots, 0u);
    EXPECT_EQ(engine.pool().counters().reaped, 1u);
}

}  // namespace
}  // namespace sonnarius::engine::render
