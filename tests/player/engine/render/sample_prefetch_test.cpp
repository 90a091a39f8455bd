// The sample players' answers to the block's read-ahead hints, and the workers' new-slot lists.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "player/engine/block/voice_engine.h"
#include "player/engine/render/sample_job_factory.h"
#include "player/engine/render/sample_render_job.h"
#include "player/engine/voice/prefetch_hints.h"
#include "player/pages/page_state.h"
#include "tests/player/engine/render/sample_voice_fixture.h"
#include "tests/support/pages/stream_test_env.h"

namespace sonnarius::engine::render {
namespace {

using testing::fromSource;
using testing::GeneratedPipes;
using testing::PlayerRig;

// One pipe whose main and releases stream from page Sources: main 120,000 frames with one loop
// {40000, 100000}; the releases 30,000 frames each.
struct StreamedPipe {
    snstream::testing::StreamTestEnv env;
    std::shared_ptr<snstream::Source> main, r0, r2;
    GeneratedPipes pipes;

    StreamedPipe() {
        fixtures::WavSpec spec;
        spec.frames = 120000;
        spec.loops = {{40000, 100000}};
        main = env.make(env.wav("Main/57.wav", spec), true);
        fixtures::WavSpec release;
        release.frames = 30000;
        r0 = env.make(env.wav("R0/57.wav", release), false);
        r2 = env.make(env.wav("R2/57.wav", release), false);
        pipes.addPipe(0, 9, 220.0);
        loading::PipeSampleSet& set = *pipes.note(0, 9).sets[0];
        set.main = fromSource(main);
        set.r0 = fromSource(r0);
        set.r2 = fromSource(r2);
    }
};

TEST(SamplePrefetch, AHeldPlayerAsksForItsLoopStartOnceWithin150MsOfTheLoopEnd) {
    StreamedPipe pipe;
    PlayerRig rig(pipe.pipes);
    std::vector<float> out;
    rig.pool().startPipeVoice(0, 9);
    const std::uint16_t slot = rig.slotOf(0, 9);
    const voice::VoiceSlot& s = rig.pool().slot(slot);
    rig.render(256, out);
    EXPECT_FALSE(rig.players().needsLoopPrefetch(s));
    const std::uint64_t lead = 48000 * 15 / 100;  // 150 ms for a file source
    rig.render(100000 - lead - 256 - 256, out);
    EXPECT_FALSE(rig.players().needsLoopPrefetch(s));
    rig.render(256 + 1, out);
    ASSERT_TRUE(rig.players().needsLoopPrefetch(s));

    const std::uint64_t startPage = (40000 - 2160) / snstream::kPageFrames;
    const std::uint64_t holdBefore = pipe.main->mainHoldMs(startPage);
    rig.players().prefetchLoops(rig.pool().slot(slot));
    EXPECT_GT(pipe.main->mainHoldMs(startPage), holdBefore);
    const voice::Voice& voice = *rig.players().player(slot, 0);
    EXPECT_EQ(voice.loopPrefetchEnd, 100000u);
    EXPECT_EQ(voice.loopPrefetchIndex, 0u);
    // Asked once for this loop; again only after 2048 more frames.
    EXPECT_FALSE(rig.players().needsLoopPrefetch(s));
    rig.render(2048, out);
    EXPECT_TRUE(rig.players().needsLoopPrefetch(s));
}

TEST(SamplePrefetch, ReleaseHintsGoToTheReleaseSourcesOfHeldSlotsTheWorkersListed) {
    for (const std::uint8_t r2Prefetch : {std::uint8_t{1}, std::uint8_t{0}}) {
        SCOPED_TRACE(int{r2Prefetch});
        StreamedPipe pipe;
        SlotPlayersSetup players;
        players.r2Prefetch = r2Prefetch;
        PlayerRig rig(pipe.pipes, {}, players);
        voice::NewSlotLists lists(1, 16);
        voice::PrefetchSetup setup;
        setup.r2Prefetch = r2Prefetch;
        rig.job().connectHints(&lists, &setup, &rig.players());
        std::vector<float> out;
        rig.pool().startPipeVoice(0, 9);
        const std::uint16_t slot = rig.slotOf(0, 9);
        rig.render(256, out);
        // The start asks for R2 at once only without the block's later hint.
        EXPECT_EQ(rig.players().startReleaseHints(), r2Prefetch == 0 ? 1u : 0u);
        ASSERT_EQ(lists.list(0).size(), 1u);  // a held slot whose hints are due is listed
        EXPECT_EQ(lists.list(0)[0], slot);
        std::uint64_t requests = 0;
        for (int pass = 0; pass < 12; ++pass) {
            requests += voice::runPrefetchHints(rig.pool(), lists, setup, rig.players());
            rig.render(256, out);
        }
        // R0 after 50 ms, R2 after 40 ms unless it was asked for at the start; each once.
        EXPECT_EQ(requests, r2Prefetch == 0 ? 1u : 2u);
        EXPECT_EQ(rig.pool().slot(slot).r0HintSent, 1);
        EXPECT_TRUE(lists.list(0).empty());  // hints done, no loop near its end: no longer listed
    }
}

// The pages a release will start with, asked for while the key is held, stay held against
// eviction until the player reads its release (its own read window holds them then) or ends
// without one; each hold is given back once.
TEST(SamplePrefetch, ReleasePagesAskedForAheadStayHeldUntilTheReleaseOrTheEnd) {
    for (const bool released : {true, false}) {
        SCOPED_TRACE(released ? "released" : "ended without a release");
        StreamedPipe pipe;
        PlayerRig rig(pipe.pipes);
        voice::NewSlotLists lists(1, 16);
        voice::PrefetchSetup setup;
        rig.job().connectHints(&lists, &setup, &rig.players());
        std::vector<float> out;
        rig.pool().startPipeVoice(0, 9);
        const std::uint16_t slot = rig.slotOf(0, 9);
        for (int pass = 0; pass < 12; ++pass) {
            voice::runPrefetchHints(rig.pool(), lists, setup, rig.players());
            rig.render(256, out);
        }
        EXPECT_EQ(pipe.r0->cueHolds(0), 1u);
        EXPECT_EQ(pipe.r2->cueHolds(0), 1u);
        voice::runPrefetchHints(rig.pool(), lists, setup, rig.players());  // the hints are not sent twice
        EXPECT_EQ(pipe.r0->cueHolds(0), 1u);
        if (released) {
            rig.render(48000 / 2, out);  // held past the medium limit: the release reads R0
            rig.pool().releasePipeVoice(0, 9);
            rig.render(256, out);
            EXPECT_GT(pipe.r0->readers(0), 0u) << "the release's own window holds its first page";
        } else {
            rig.pool().slot(slot).releasePlayers();  // a steal or the slot's reuse
        }
        EXPECT_EQ(pipe.r0->cueHolds(0), 0u);
        EXPECT_EQ(pipe.r2->cueHolds(0), 0u);
        rig.pool().slot(slot).releasePlayers();
        EXPECT_EQ(pipe.r0->cueHolds(0), 0u) << "given back once";
    }
}

// The engine with the sample job: its own players answer the block's hints, and r2prefetch=0
// moves the R2 request to the player start.
TEST(SamplePrefetch, TheEngineSendsItsHintsThroughTheSamplePlayers) {
    for (const std::uint8_t r2Prefetch : {std::uint8_t{1}, std::uint8_t{0}}) {
        SCOPED_TRACE(int{r2Prefetch});
        StreamedPipe pipe;
        block::VoiceEngineSetup setup;
        setup.pool.slotCount = 16;
        setup.pool.rankCount = 1;
        setup.prefetch.r2Prefetch = r2Prefetch;
        const SampleJobFactory jobs;
        block::VoiceEngine engine(48000, setup, pipe.pipes, jobs);
        const auto& job = dynamic_cast<const SampleBusJob&>(engine.job());
        engine.voices().startPipeVoice(0, 9);
        std::vector<float> out(256 * 2);
        for (int block = 0; block < 14; ++block) engine.processAudioBlock(out.data(), 256, 0);
        EXPECT_EQ(engine.status().releaseHints, r2Prefetch == 0 ? 1u : 2u);
        EXPECT_EQ(job.players().startReleaseHints(), r2Prefetch == 0 ? 1u : 0u);
    }
}

}  // namespace
}  // namespace sonnarius::engine::render
