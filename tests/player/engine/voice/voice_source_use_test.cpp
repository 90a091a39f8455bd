/*
 * Checks that a voice gives back what it borrows from a page source, whether a share of a main
 * source or a reader count on a release page. Both kinds go back through releaseVoiceSource, which
 * has to leave the use empty, because the tests call it twice.
 */
#include "player/engine/voice/voice_source_use.h"

#include <gtest/gtest.h>

#include "player/pages/stream_counters.h"
#include "tests/support/pages/stream_test_env.h"

using namespace sonnarius;
using namespace sonnarius::engine::voice;

TEST(VoiceSourceUse, MainUseIsGivenBackExactlyOnce) {
    snstream::testing::StreamTestEnv env;
    fixtures::WavSpec spec;
    spec.frames = 40000;
    auto main = env.make(env.wav("Main/a.wav", spec), true);
    // The counter does not belong to this env, so later values are compared with this starting
    // value, not with zero.
    const auto active = snstream::streamCounters().activeMainSources.load();
    VoiceSourceUse a, b;
    a.acquireMain(main.get());
    b.acquireMain(main.get());
    EXPECT_EQ(main->users(), 2);
    // Two users of one source count as one active source; only the last release takes it off
    // again.
    EXPECT_EQ(snstream::streamCounters().activeMainSources.load(), active + 1);
    releaseVoiceSource(a);
    releaseVoiceSource(a);  // a slot reset after a steal: nothing left to give back
    EXPECT_EQ(main->users(), 1);
    releaseVoiceSource(b);
    EXPECT_EQ(main->users(), 0);
    EXPECT_EQ(snstream::streamCounters().activeMainSources.load(), active);
    // A release source is no main use.
    auto release = env.make(env.wav("R0/a.wav", spec), false);
    a.acquireMain(release.get());
    EXPECT_EQ(a.main, nullptr);
}

TEST(VoiceSourceUse, ReleaseWindowFollowsThePagesAndIsDroppedOnce) {
    snstream::testing::StreamTestEnv env;
    fixtures::WavSpec spec;
    spec.frames = 6 * 16384;
    auto release = env.make(env.wav("R0/a.wav", spec), false);
    VoiceSourceUse use;
    use.moveReleaseWindow(release.get(), 1);
    EXPECT_EQ(release->readers(1), 1u);
    use.moveReleaseWindow(release.get(), 2);
    // Moving the window gives up the old page, so one use never holds two.
    EXPECT_EQ(release->readers(1), 0u);
    EXPECT_EQ(release->readers(2), 1u);
    releaseVoiceSource(use);
    releaseVoiceSource(use);
    for (std::uint64_t p = 0; p < release->pageCount(); ++p) EXPECT_EQ(release->readers(p), 0u) << p;
}
