#include <gtest/gtest.h>

#include "player/pages/render_scope.h"
#include "player/pages/stream_service.h"
#include "tests/support/pages/stream_test_env.h"

using namespace sonnarius::snstream;
using sonnarius::fixtures::WavSpec;
using sonnarius::snstream::testing::StreamTestEnv;

// A voice entering page 1 of a main recording will play pages 2 and 3 next. When they are
// resident but were last used long ago, least-recently-used eviction must not pick them (the
// voice would hear silence a moment later); an idle recording's page goes instead.
TEST(SourceReaders, ResidentLookAheadPagesOfAPlayingVoiceAreNotTheLeastRecentlyUsed) {
    StreamTestEnv env;
    StreamService service(*env.ring, false);
    WavSpec spec;
    spec.frames = 4 * kPageFrames;
    auto playing = env.make(env.wav("Main/playing.wav", spec), true);
    spec.seed = 5;
    auto idle = env.make(env.wav("Main/idle.wav", spec), true);
    service.registerSource(playing);
    service.registerSource(idle);
    for (std::uint64_t p = 1; p < 4; ++p) {
        ASSERT_TRUE(playing->casState(p, PageState::Absent, PageState::Queued));
        ASSERT_TRUE(playing->loadPage(p, nullptr));
        playing->setLastUse(p, 1);
    }
    ASSERT_TRUE(idle->casState(1, PageState::Absent, PageState::Queued));
    ASSERT_TRUE(idle->loadPage(1, nullptr));
    idle->setLastUse(1, 2);
    // Far more uses than the hot window since then.
    for (int i = 0; i < 20000; ++i) nextStreamUseStamp();

    playing->acquireUse();
    const std::uint64_t before = currentStreamUseStamp();
    {
        RenderStatsScope scope;
        EXPECT_EQ(playing->readSample(kPageFrames, 0), sonnarius::fixtures::patternValue(kPageFrames, 0));
    }
    // The stamp of now, without spending one of the sequence on it.
    EXPECT_EQ(playing->lastUse(2), before);
    EXPECT_EQ(playing->lastUse(3), before);
    // Only a frame whose number is a multiple of 256 renews.
    playing->setLastUse(2, 1);
    {
        RenderStatsScope scope;
        playing->readSample(kPageFrames + 1, 0);
    }
    EXPECT_EQ(playing->lastUse(2), 1u);
    {
        RenderStatsScope scope;
        playing->readSample(kPageFrames + 256, 0);
    }

    service.setBudgetBytes(streamCounters().committedPageBytes.load() - 1);
    service.evictPass(2000000);
    EXPECT_EQ(idle->state(1), PageState::Absent);
    for (std::uint64_t p = 1; p < 4; ++p) EXPECT_EQ(playing->state(p), PageState::Resident) << p;
    playing->releaseUse();
}
