#include <gtest/gtest.h>

#include "platform/clock.h"
#include "player/pages/page_cache.h"
#include "player/pages/stream_service.h"
#include "tests/support/common/pcm24_wav.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/pages/manual_stream_clock.h"
#include "tests/support/pages/scoped_page_cache.h"

using namespace sonnarius::snstream;
using sonnarius::fixtures::WavSpec;

// A cache that ends while its service runs and holds Sources with resident pages: the threads stop
// first, the Sources give their pages back to that cache's own pools, and the cache installed
// before it is untouched and current again.
TEST(PageCacheLifetime, AnEndingCacheStopsItsServiceAndKeepsItsPagesToItself) {
    PageCache& outer = pageCache();
    sonnarius::fixtures::TempFolder folder;
    const auto file = folder.path() / "Main" / "a.wav";
    std::filesystem::create_directories(file.parent_path());
    WavSpec spec;
    spec.frames = 3 * kPageFrames;
    sonnarius::fixtures::writePcm24Wav(file, spec);
    {
        sonnarius::fixtures::ScopedPageCache inner;
        setStreamDefaults();
        ASSERT_EQ(&pageCache(), &inner.owner);
        const auto source = openSource(file, true, false, false);
        ASSERT_NE(source->pageData(0), nullptr);  // the initial page, from the inner pool
        source->prefetchRange(kPageFrames, 0);    // a request for the running service's workers
        EXPECT_GT(inner.owner.counters.committedPageBytes.load(), 0u);
        EXPECT_GT(inner.owner.floatPages.allocated(), 0u);
    }
    EXPECT_EQ(&pageCache(), &outer);
    EXPECT_EQ(outer.counters.committedPageBytes.load(), 0u);
    EXPECT_EQ(outer.counters.totalPages.load(), 0u);
    EXPECT_EQ(outer.floatPages.allocated(), 0u);
    EXPECT_EQ(outer.floatPages.freeCount(), 0u);
}

// The stream clock is the one the cache was constructed with; without one it is the steady clock.
TEST(PageCacheClock, StreamTimeComesFromTheCachesClock) {
    const std::uint64_t before = sonnarius::nowMs();
    EXPECT_GE(streamClockMs(), before);
    sonnarius::fixtures::ManualStreamClock clock(123456);
    PageCacheSetup setup;
    setup.clock = &clock;
    sonnarius::fixtures::ScopedPageCache cache(setup);
    EXPECT_EQ(streamClockMs(), 123456u);
    clock.set(123999);
    EXPECT_EQ(streamClockMs(), 123999u);
}
