/*
 * Checks how requested pages travel from the request ring to the job queue, the pending list and
 * the picks of a worker, and which pages leave under a memory budget. Nothing runs by itself: a
 * test marks a page Requested, pushes it, and then calls drainRequestRing, pickJob or evictPass
 * with a time of its own, so the outcome depends on the order of those calls. Lower class numbers
 * are more urgent. Settings and counters are reached through free functions, not through the
 * service, so a limit is set before the step it governs.
 */
#include <gtest/gtest.h>

#include "player/pages/stream_service.h"
#include "tests/support/pages/stream_test_env.h"
#include "tests/support/pages/virtual_pages.h"

using namespace sonnarius::snstream;
using sonnarius::fixtures::WavSpec;
using sonnarius::snstream::testing::StreamTestEnv;
using sonnarius::snstream::testing::VirtualPages;

namespace {

// A manager and workers without threads over virtual Sources.
struct Scheduler {
    // The members below are already built when this body runs, so these settings apply on top of
    // whatever env and service set up in their constructors.
    Scheduler() {
        streamSettings().ioPathAffinity = false;
        streamSettings().ioAge = false;
    }
    // The service is stopped before any member is destroyed, while the ring and the Sources it
    // works on still exist.
    ~Scheduler() { service.stop(); }
    // The page count comes from virtualPages, not from the four-frame file, so it has to be set
    // before make() builds the Source. The counter gives each file its own name.
    std::shared_ptr<Source> source(const std::string& folder, bool isMain, std::uint64_t pages = 64) {
        virtualPages.pages = pages;
        WavSpec spec;
        spec.frames = 4;
        auto s = env.make(env.wav(folder + "/" + std::to_string(counter++) + ".wav", spec), isMain);
        service.registerSource(s);
        return s;
    }
    // Class and state are set before the push, so the drain that takes the entry finds both in
    // place. A failing ASSERT leaves only this helper, not the test that called it.
    void request(Source& s, std::uint64_t p, std::uint8_t cls) {
        s.lowerPriority(p, cls);
        ASSERT_TRUE(s.casState(p, PageState::Absent, PageState::Requested));
        ASSERT_TRUE(env.ring->push(&s, p));
    }
    // Fills the queue with `count` main pages of one class.
    void fill(std::size_t count, std::uint8_t cls) {
        // Requests run from page 1 to page count, so the Source needs count + 1 pages.
        auto s = source("Main", true, count + 1);
        filler.push_back(s);
        for (std::uint64_t p = 1; p <= count; ++p) request(*s, p, cls);
        const int cap = streamSettings().ioSpecCap;
        // A cap of 0 means no cap, which lets 512 class-3 jobs into the queue; the previous cap is
        // put back after the drain.
        streamSettings().ioSpecCap = 0;
        service.drainRequestRing(now, false);
        streamSettings().ioSpecCap = cap;
    }
    std::map<int, std::size_t> queuedClasses() {
        std::map<int, std::size_t> n;
        // Counts by the class a page has now, not by the class it had when its job was queued.
        for (const PageJob& j : service.queueSnapshot()) ++n[j.source->effectivePriority(j.page)];
        return n;
    }

    // The order of these members matters: env takes the address of virtualPages and service takes
    // the ring of env, so both must be built earlier and destroyed later than their users.
    VirtualPages virtualPages;
    StreamTestEnv env{&virtualPages};
    StreamService service{*env.ring, false};
    int counter = 0;
    std::uint64_t now = 1000000;
    std::vector<std::shared_ptr<Source>> filler;
};

}  // namespace

TEST(RequestRing, FullRingDropsOneRequestAndResyncFindsThePage) {
    Scheduler sch;
    auto s = sch.source("Main", true, 8);
    // Page 0 is Absent, not Requested, so these entries only take up cells; the drains discard
    // them without queueing a job.
    for (std::uint64_t i = 0; i < kRequestRingCells; ++i) ASSERT_TRUE(sch.env.ring->push(s.get(), 0));
    const auto dropsBefore = sch.env.ring->drops();
    s->lowerPriority(5, 0);
    ASSERT_TRUE(s->casState(5, PageState::Absent, PageState::Requested));
    EXPECT_FALSE(sch.env.ring->push(s.get(), 5));
    EXPECT_EQ(sch.env.ring->drops(), dropsBefore + 1);
    // Two plain passes drain the ring (32,768 each) but cannot know about page 5.
    sch.service.drainRequestRing(sch.now, false);
    sch.service.drainRequestRing(sch.now, false);
    EXPECT_TRUE(sch.service.queueSnapshot().empty());
    EXPECT_EQ(s->state(5), PageState::Requested);
    // With true the pass also finds pages that are Requested but have no ring entry. Page 5 is
    // one, because its state was set before the push that failed.
    sch.service.drainRequestRing(sch.now, true);
    const auto queue = sch.service.queueSnapshot();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].page, 5u);
    EXPECT_EQ(s->state(5), PageState::Queued);
}

TEST(SchedulerTable, QueueLimitsDisplacementAndSpeculativeCap) {
    struct Case {
        const char* name;
        std::size_t fillCount;
        std::uint8_t fillClass;
        std::size_t fill2Count;  // a second batch of another class
        std::uint8_t fill2Class;
        int specCap;
        std::vector<std::uint8_t> requests;
        std::map<int, std::size_t> expectedQueue;
        std::size_t expectedPending;
    };
    // The first two rows hold 640 jobs, the others 512 of class 3. A request then enters only by
    // displacing a less urgent job, which moves to the pending list, so the queue keeps its size.
    // Example: 600 jobs of class 0 and 40 of class 1, plus one class-0 request, give 601 and 39
    // with one pending.
    const Case cases[] = {
        {"full of class 0: nothing gets in", 640, 0, 0, 0, 256, {2, 0}, {{0, 640}}, 2},
        {"class 0 displaces a class-1 job", 600, 0, 40, 1, 256, {0}, {{0, 601}, {1, 39}}, 1},
        {"no cap: class 2 displaces class 3", 512, 3, 0, 0, 0, {2}, {{2, 1}, {3, 511}}, 1},
        {"no cap: class 3 waits behind class 3", 512, 3, 0, 0, 0, {3}, {{3, 512}}, 1},
        {"default cap: class 2 waits", 512, 3, 0, 0, 256, {2}, {{3, 512}}, 1},
    };
    for (const Case& c : cases) {
        Scheduler sch;
        sch.fill(c.fillCount, c.fillClass);
        if (c.fill2Count) sch.fill(c.fill2Count, c.fill2Class);
        // Set after the fills, for the drain below only. In the last row 512 jobs already exceed
        // the cap of 256, so class 2 waits although class 3 is less urgent.
        streamSettings().ioSpecCap = c.specCap;
        auto s = sch.source("Main", true, 16);
        std::uint64_t p = 1;
        for (std::uint8_t cls : c.requests) sch.request(*s, p++, cls);
        sch.service.drainRequestRing(sch.now, false);
        EXPECT_EQ(sch.queuedClasses(), c.expectedQueue) << c.name;
        EXPECT_EQ(sch.service.pendingSnapshot().size(), c.expectedPending) << c.name;
    }
}

TEST(SchedulerTable, DisplacedJobReturnsToRequestedAtTheEndOfThePendingList) {
    Scheduler sch;
    sch.fill(600, 0);
    sch.fill(40, 1);
    auto displacedSource = sch.filler.back();
    auto s = sch.source("Main", true, 4);
    sch.request(*s, 1, 0);
    sch.service.drainRequestRing(sch.now, false);
    // The one pending entry is the job that gave way, not the new request: its page went from
    // Queued back to Requested.
    const auto pending = sch.service.pendingSnapshot();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].source, displacedSource.get());
    EXPECT_EQ(pending[0].page, 1u);  // the first class-1 job
    EXPECT_EQ(displacedSource->state(1), PageState::Requested);
    EXPECT_EQ(s->state(1), PageState::Queued);
}

TEST(SchedulerTable, SpeculativeCapFollowsMemoryAndUrgentBacklog) {
    struct Case {
        int cap, adaptive;
        std::uint64_t committed, budget;
        std::size_t urgent;
        unsigned workers;
        int expected;
    };
    // With adaptive 2, memory at 95 of 100 lowers the cap to 32 and 97 to 8, while 89 leaves 256;
    // a configured 16 stays 16. A budget of 0 counts as no memory limit. Four urgent jobs per
    // worker stop speculation: 16 with 4 workers give 0, 15 leave 256.
    const Case cases[] = {
        {256, 2, 95, 100, 0, 8, 32}, {256, 2, 97, 100, 0, 8, 8},    {256, 2, 89, 100, 0, 8, 256},
        {16, 2, 95, 100, 0, 8, 16},  {256, 0, 99, 100, 0, 8, 256},  {0, 2, 99, 100, 0, 8, 0},
        {256, 2, 10, 0, 0, 8, 256},  {256, 2, 10, 100, 16, 4, 0},   {256, 2, 10, 100, 15, 4, 256},
        {256, 2, 10, 100, 4, 1, 0},  {256, 1, 10, 100, 64, 4, 256},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseSpeculativeCap(c.cap, c.adaptive, c.committed, c.budget, c.urgent, c.workers), c.expected)
            << c.cap << " " << c.adaptive << " " << c.committed << "/" << c.budget << " urgent " << c.urgent;
}

TEST(SchedulerTable, AdaptiveSuspensionAndMemoryPressureLimitQueuedSpeculation) {
    {
        Scheduler sch;
        sch.service.setActiveIoWorkers(4);
        // 16 urgent jobs for 4 workers reach four per worker, so none of the 20 class-2 requests
        // is queued.
        sch.fill(16, 0);
        auto s = sch.source("Main", true, 40);
        for (std::uint64_t p = 1; p <= 20; ++p) sch.request(*s, p, 2);
        sch.service.drainRequestRing(sch.now, false);
        EXPECT_EQ(sch.queuedClasses(), (std::map<int, std::size_t>{{0, 16}})) << "suspended";
    }
    {
        Scheduler sch;
        auto s = sch.source("Main", true, 60);
        // Something must be committed first: with nothing committed the budget computed below
        // would be 0, which counts as no limit. The buffer holds 6 bytes a frame.
        const std::vector<std::uint8_t> silence(kPageFrames * 6);
        ASSERT_TRUE(s->casState(0, PageState::Absent, PageState::Queued));
        ASSERT_TRUE(s->loadPage(0, silence.data()));
        sch.service.setBudgetBytes(streamCounters().committedPageBytes.load() * 100 / 95);
        for (std::uint64_t p = 1; p <= 50; ++p) sch.request(*s, p, 3);
        sch.service.drainRequestRing(sch.now, false);
        EXPECT_EQ(sch.queuedClasses(), (std::map<int, std::size_t>{{3, 32}})) << "memory at 0.95";
    }
}

TEST(SchedulerTable, ReleaseTurnServesTheOldestLookAheadEveryEighthPick) {
    Scheduler sch;
    streamSettings().releaseTurn = 8;
    sch.fill(20, 1);
    auto rel = sch.source("R0", false, 40);
    // Window at page 10: page 12 has a window reader but nobody plays page 11 or 12 yet
    // except as the page after the playing one, so page 12 is a look-ahead page.
    rel->moveReadWindow(-1, 10);
    // The window move requested pages 10 and 11 with class 1 and page 12 with class 2; this drain
    // turns the requests into jobs.
    sch.service.drainRequestRing(sch.now, false);
    ASSERT_EQ(rel->effectivePriority(12), 2);
    std::vector<bool> lookAhead;
    for (int i = 0; i < 8; ++i) {
        auto b = sch.service.pickJob(0, sch.now);
        ASSERT_TRUE(b);
        // Only the head of the batch is looked at. The more urgent jobs get seven picks, then the
        // class-2 page gets its turn although class 1 outranks it.
        lookAhead.push_back(b->jobs[0].source == rel && b->jobs[0].page == 12);
    }
    EXPECT_EQ(lookAhead, (std::vector<bool>{false, false, false, false, false, false, false, true}));
}

TEST(SchedulerTable, EvictionPrefersUnflaggedThenLeastRecentlyUsed) {
    StreamTestEnv env;
    StreamService service(*env.ring, false);
    streamSettings().releaseCacheAdaptive = true;
    WavSpec spec;
    spec.frames = 3 * kPageFrames;
    auto a = env.make(env.wav("R0/a.wav", spec), false);
    auto b = env.make(env.wav("R0/b.wav", spec), false);
    service.registerSource(a);
    service.registerSource(b);
    // Page 1 of a is reloaded twice (flagged); page 1 of b is loaded once.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(a->casState(1, PageState::Absent, PageState::Queued));
        ASSERT_TRUE(a->loadPage(1, nullptr));
        // The page stays loaded after the third round. The first load is no reload, so three loads
        // give a count of 2.
        if (round < 2) {
            ASSERT_EQ(a->evictPage(1), EvictResult::Evicted);
        }
    }
    ASSERT_TRUE(b->casState(1, PageState::Absent, PageState::Queued));
    ASSERT_TRUE(b->loadPage(1, nullptr));
    ASSERT_EQ(a->reloadCount(1), 2);
    // By last use alone the page of a would go first; its reload flag reverses that, so the page
    // of b goes.
    a->setLastUse(1, 10);
    b->setLastUse(1, 20);
    // One byte below the committed size, so evicting a single page is enough and the pass has to
    // choose.
    service.setBudgetBytes(streamCounters().committedPageBytes.load() - 1);
    service.evictPass(2000000);
    EXPECT_EQ(a->state(1), PageState::Resident);
    EXPECT_EQ(b->state(1), PageState::Absent);
    // Initial (cue) pages stay whatever the budget.
    service.setBudgetBytes(0);
    // For evictPass a budget of 0 asks for whatever may go, so the flagged page leaves too.
    service.evictPass(2000000);
    EXPECT_EQ(a->state(1), PageState::Absent);
    EXPECT_EQ(a->state(0), PageState::Resident);
    EXPECT_EQ(b->state(0), PageState::Resident);
}

TEST(StreamServiceControl, ActiveWorkersAreClamped) {
    StreamTestEnv env;
    StreamService service(*env.ring, false);
    // The range is 1 to 16: 0 and -3 become 1, 40 becomes 16, and 5 is kept.
    for (auto [n, expected] : {std::pair{0, 1u}, {-3, 1u}, {40, 16u}, {5, 5u}}) {
        service.setActiveIoWorkers(n);
        EXPECT_EQ(service.activeIoWorkers(), expected) << n;
    }
}
