/*
 * Reads or announces positions on one Source at a time and checks the traces left behind: page
 * numbers in the request ring, priorities, holds, reader counts and counters. No test here starts
 * a StreamService, so a requested page stays unloaded and its reads stay silent. Tests that count
 * requests drain the ring first, which leaves only those of the calls that follow. A read inside a
 * RenderStatsScope keeps its Source registered until the scope closes, so in-flight counts are
 * checked after that.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "player/pages/render_scope.h"
#include "tests/support/pages/stream_test_env.h"

using namespace sonnarius::snstream;
using sonnarius::fixtures::patternValue;
using sonnarius::fixtures::WavSpec;
using sonnarius::snstream::testing::StreamTestEnv;

namespace {

// Popping leaves the page's state alone: a drained page is still Requested, and asking for it
// again pushes nothing. Page numbers are appended in the order they come out.
std::size_t drainRing(SourceRequestRing& ring, std::vector<std::uint64_t>* pages = nullptr) {
    Source* s;
    std::uint64_t p;
    std::size_t n = 0;
    while (ring.pop(s, p)) {
        ++n;
        if (pages) pages->push_back(p);
    }
    return n;
}

WavSpec wavFrames(std::uint64_t n, std::optional<std::uint32_t> cue = {}) {
    WavSpec spec;
    spec.frames = n;
    spec.cue = cue;
    return spec;
}

}  // namespace

TEST(SourceReaders, OutOfRangeReadsAreSilentAndRequestNothing) {
    StreamTestEnv env;
    auto s = env.make(env.wav("Main/a.wav", wavFrames(1000)), true);
    drainRing(*env.ring);
    // Both arguments are the first invalid ones: frames run from 0 to 999 and channels from 0 to
    // 1.
    EXPECT_EQ(s->readSample(1000, 0), 0.0f);
    EXPECT_EQ(s->readSample(10, 2), 0.0f);
    EXPECT_EQ(drainRing(*env.ring), 0u);
    EXPECT_EQ(s->readSample(999, 1), patternValue(999, 1));
    float pair[4];
    s->readFramePair(998, pair);
    EXPECT_EQ(pair[0], patternValue(998, 0));
    EXPECT_EQ(pair[3], patternValue(999, 1));
    // The pair starts on the last frame, so its second half lies past the end and must be written
    // as silence, not left with the values of the pair before.
    s->readFramePair(999, pair);
    EXPECT_EQ(pair[2], 0.0f);
    EXPECT_EQ(pair[3], 0.0f);
}

TEST(SourceReaders, MainMissSetsWindowDeadlineAndRequestsLookAhead) {
    StreamTestEnv env;
    auto s = env.make(env.wav("Main/a.wav", wavFrames(200000)), true);
    drainRing(*env.ring);
    RenderStatsScope scope;
    EXPECT_EQ(s->readSample(20000, 0), 0.0f);
    EXPECT_EQ(s->windowPage(), 1);
    EXPECT_EQ(s->nextPage(), 2);
    // Page 2 starts at frame 32768, 12768 frames after the one read; at 48 frames per millisecond
    // that is 266 ms from the test's clock of 1000000.
    EXPECT_EQ(s->nextPageDeadlineMs(), 1000000u + 266);
    std::vector<std::uint64_t> pages;
    drainRing(*env.ring, &pages);
    EXPECT_EQ(pages, (std::vector<std::uint64_t>{1, 2, 3}));
    // Classes are lowered only on frames that are multiples of 256.
    EXPECT_EQ(s->priority(1), 4);
    // 20224 is 79 * 256 and still in page 1, so this read may change the priorities, which 20000
    // could not.
    EXPECT_EQ(s->readSample(20224, 0), 0.0f);
    EXPECT_EQ(s->priority(1), 0);
    EXPECT_EQ(s->priority(2), 2);
    EXPECT_EQ(s->priority(3), 3);
}

TEST(SourceReaders, ReleaseWindowMovesReadersAndStampsLostPages) {
    StreamTestEnv env;
    auto s = env.make(env.wav("R0/a.wav", wavFrames(200000)), false);
    drainRing(*env.ring);
    // A -1 stands for no window: as the old page it only enters, as the new page it only leaves.
    // The window covers the given page and the two after it, while positions counts the given page
    // alone.
    s->moveReadWindow(-1, 5);
    for (std::uint64_t p : {5, 6, 7}) EXPECT_EQ(s->readers(p), 1u) << p;
    EXPECT_EQ(s->positions(5), 1u);
    EXPECT_EQ(drainRing(*env.ring), 3u);
    env.setNow(1000100);
    // Pages 6 and 7 lie in both windows and keep their single reader. Page 5 loses its last one
    // and is stamped with the time of the move.
    s->moveReadWindow(5, 6);
    EXPECT_EQ(s->readers(5), 0u);
    EXPECT_EQ(s->lostReaderMs(5), 1000100u);
    for (std::uint64_t p : {6, 7, 8}) EXPECT_EQ(s->readers(p), 1u) << p;
    EXPECT_EQ(s->positions(5), 0u);
    EXPECT_EQ(s->positions(6), 1u);
    EXPECT_EQ(drainRing(*env.ring), 1u);  // page 8
    s->moveReadWindow(6, -1);
    for (std::uint64_t p : {6, 7, 8}) EXPECT_EQ(s->readers(p), 0u) << p;
}

TEST(SourceReaders, ReleaseAheadHoldsAndRequestsByTheSetting) {
    struct Case {
        int ahead;
        std::size_t held, requested;
    };
    // The requested figure includes the cue page. With ahead at 2, three pages are held but four
    // are wanted, one beyond the hold.
    for (Case c : {Case{2, 3, 4}, Case{1, 2, 2}, Case{0, 1, 1}}) {
        StreamTestEnv env;
        streamSettings().releaseAhead = c.ahead;
        // Cue at the start of page 2 so that no initial page lies inside the window but page 2.
        auto s = env.make(env.wav("R0/a.wav", wavFrames(200000, 2 * 16384)), false);
        drainRing(*env.ring);
        s->releaseAhead();
        std::size_t held = 0;
        for (std::uint64_t p = 0; p < s->pageCount(); ++p) held += s->releaseHoldMs(p) == 1000000u + 250;
        EXPECT_EQ(held, c.held) << c.ahead;
        // The cue page was loaded at construction, so it is not requested again.
        EXPECT_EQ(drainRing(*env.ring), c.requested - 1) << c.ahead;
    }
}

TEST(SourceReaders, PrefetchCoversTheFirstQuarterSecondAfterTheCue) {
    StreamTestEnv env;
    auto s = env.make(env.wav("R2/a.wav", wavFrames(200000, 3 * 16384 + 10000)), false, true);
    drainRing(*env.ring);
    // The cue, frame 59152, leaves 6384 frames of page 3. A quarter of a second is 12000 frames at
    // 48 kHz, so the stretch runs on into page 4 and ends there.
    s->prefetch(2);
    std::vector<std::uint64_t> pages;
    drainRing(*env.ring, &pages);
    EXPECT_EQ(pages, (std::vector<std::uint64_t>{3, 4}));
    EXPECT_EQ(s->priority(3), 2);
    EXPECT_EQ(s->priority(4), 3);
}

TEST(SourceReaders, BlockMissMemoAnswersRepeatedMissesInOnePass) {
    StreamTestEnv env;
    auto s = env.make(env.wav("R0/a.wav", wavFrames(200000)), false);
    drainRing(*env.ring);
    const auto memoBefore = sonnarius::snstream::streamCounters().memoHits.load();
    {
        // Both reads must share this scope, because the memo lives in its record and a new pass
        // starts without one.
        RenderStatsScope scope;
        EXPECT_EQ(s->readSample(5 * 16384, 0), 0.0f);
        EXPECT_EQ(s->state(5), PageState::Requested);
        EXPECT_EQ(s->readSample(5 * 16384 + 1, 0), 0.0f);
        EXPECT_EQ(scope.record().memoHits, 1u);
    }
    EXPECT_EQ(streamCounters().memoHits.load(), memoBefore + 1);
    EXPECT_EQ(s->inFlightReaders(), 0);
}

// fastmiss=1 cuts a release miss on a page already requested short after counting it; with
// fastmiss=0 the miss is classified as in flight.
TEST(SourceReaders, FastMissCutsReleaseMissesOnRequestedPagesShort) {
    for (const bool fast : {true, false}) {
        StreamTestEnv env;
        ASSERT_TRUE(applyStreamOption(fast ? "fastmiss=1" : "fastmiss=0"));
        auto s = env.make(env.wav("R0/a.wav", wavFrames(200000)), false);
        drainRing(*env.ring);
        const StreamCounters& c = streamCounters();
        const auto fastBefore = c.fastMisses.load(), inFlightBefore = c.missesInFlight.load(),
                   missesBefore = c.releaseMisses.load();
        {
            RenderStatsScope scope;
            EXPECT_EQ(s->readSample(5 * 16384, 0), 0.0f);
            EXPECT_EQ(s->state(5), PageState::Requested);
        }
        // The miss is counted in either mode, and exactly one of the next two counters rises with
        // it. Differences are compared because the counters are shared by all Sources.
        EXPECT_EQ(c.releaseMisses.load(), missesBefore + 1) << fast;
        EXPECT_EQ(c.fastMisses.load(), fastBefore + (fast ? 1 : 0)) << fast;
        EXPECT_EQ(c.missesInFlight.load(), inFlightBefore + (fast ? 0 : 1)) << fast;
        EXPECT_EQ(s->inFlightReaders(), 0);
    }
}

TEST(SourceReadersConcurrency, TwoThreadsMissingOnePagePushOneRequest) {
    StreamTestEnv env;
    auto s = env.make(env.wav("Main/a.wav", wavFrames(200000)), true);
    drainRing(*env.ring);
    for (int round = 0; round < 20; ++round) {
        const std::uint64_t frame = (4 + round % 6) * 16384 + 100;  // never a multiple of 256: one page claimed
        // Each thread opens its own scope before the barrier, so that nothing but the read itself
        // is left to do when both are let go.
        std::barrier sync(2);
        auto reader = [&] {
            RenderStatsScope scope;
            sync.arrive_and_wait();
            s->readSample(frame, 0);
        };
        std::thread a(reader), b(reader);
        a.join();
        b.join();
        std::vector<std::uint64_t> pages;
        drainRing(*env.ring, &pages);
        std::sort(pages.begin(), pages.end());
        // Sorting puts equal page numbers side by side, so a page pushed by both threads shows up
        // as an adjacent pair. Different pages in one round are allowed.
        EXPECT_TRUE(std::adjacent_find(pages.begin(), pages.end()) == pages.end()) << round;
        // Round 6 comes back to page 4. Without this reset the page would still be claimed, and
        // the later rounds would have no request to race for.
        for (std::uint64_t p = 0; p < s->pageCount(); ++p)
            if (s->state(p) == PageState::Requested) s->casState(p, PageState::Requested, PageState::Absent);
    }
}

TEST(SourceReaders, ReadsWithoutARenderRecordLeaveNoReaderBehind) {
    StreamTestEnv env;
    auto s = env.make(env.wav("Main/a.wav", wavFrames(1000)), true);
    const auto before = streamCounters().unregisteredReads.load();
    EXPECT_EQ(s->readSample(5, 0), patternValue(5, 0));
    // With no scope to hold the registration, the count must be back at zero as soon as the read
    // returns.
    EXPECT_EQ(s->inFlightReaders(), 0);
    EXPECT_EQ(streamCounters().unregisteredReads.load(), before + 1);
}

TEST(SourceReaders, UseCountsRequestTheFirstPagesOnce) {
    StreamTestEnv env;
    auto s = env.make(env.wav("Main/a.wav", wavFrames(20 * 16384)), true);
    drainRing(*env.ring);
    s->acquireUse();
    EXPECT_EQ(s->users(), 1);
    std::vector<std::uint64_t> pages;
    drainRing(*env.ring, &pages);
    // Page 0 is absent from the list because it is already resident after construction.
    EXPECT_EQ(pages, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(s->priority(2), 1);
    EXPECT_EQ(s->priority(3), 2);
    s->acquireUse();
    EXPECT_EQ(drainRing(*env.ring), 0u);
    s->releaseUse();
    s->releaseUse();
    EXPECT_EQ(s->users(), 0);
}

TEST(SourceReaders, PrefetchRangeHoldsLoopPagesAndNeverLowersTheHold) {
    StreamTestEnv env;
    auto s = env.make(env.wav("Main/a.wav", wavFrames(20 * 16384)), true);
    drainRing(*env.ring);
    // The start, 82020, less 200 gives 81820, just below page 5's first frame 81920; that is what
    // brings in page 4.
    s->prefetchRange(5 * 16384 + 100, 200);  // frames 5*16384-100 .. +4800: pages 4 and 5
    std::vector<std::uint64_t> pages;
    drainRing(*env.ring, &pages);
    EXPECT_EQ(pages, (std::vector<std::uint64_t>{4, 5}));
    EXPECT_EQ(s->mainHoldMs(4), 1000500u);
    // With the clock set back, a fresh hold would end at 999500. The later end, 1000500, has to
    // survive.
    env.setNow(999000);
    s->prefetchRange(5 * 16384 + 100, 200);
    EXPECT_EQ(s->mainHoldMs(4), 1000500u);
}
