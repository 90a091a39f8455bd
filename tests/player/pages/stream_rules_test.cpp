/*
 * Checks in what order, when and in how large reads the stream service loads pages, and when it
 * drops queued ones. Sources claim pages and push them into the ring, a drain or manager pass
 * turns them into queued jobs, and picks and batch runs take them out again. No threads run here,
 * so each test performs these steps itself and passes in the time, which makes limits exact to the
 * millisecond. Settings and counters are shared through free functions: tests set their options
 * after building the fixture, and compare event counters with a value read beforehand.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "player/pages/stream_service.h"
#include "player/samples/sample_read_options.h"
#include "tests/support/pages/stream_test_env.h"
#include "tests/support/pages/virtual_pages.h"

using namespace sonnarius::snstream;
using sonnarius::fixtures::WavSpec;
using sonnarius::snstream::testing::StreamTestEnv;
using sonnarius::snstream::testing::VirtualPages;

namespace {

// A manager and workers without threads. Virtual Sources exist only as page tables; the others
// are real files whose pages load.
struct Service {
    // The settings are written in the body, after env and service have been built, so the tests
    // start from these values and override others afterwards.
    explicit Service(bool virtualSources = false) : virtual_(virtualSources) {
        streamSettings().ioPathAffinity = false;
        streamSettings().ioAge = false;
    }
    // Stops the service while env, its ring and the page tables still exist, because members are
    // destroyed after this body.
    ~Service() { service.stop(); }
    std::shared_ptr<Source> source(const std::string& folder, bool isMain, std::uint64_t pages) {
        // Set before env.make, because a virtual Source's file has just 4 frames and cannot supply
        // the page count.
        virtualPages.pages = pages;
        WavSpec spec;
        spec.frames = virtual_ ? 4 : pages * kPageFrames;
        // The same counter value seeds the content and names the file, so two Sources in the same
        // folder never share a file.
        spec.seed = static_cast<std::uint32_t>(counter);
        auto s = env.make(env.wav(folder + "/" + std::to_string(counter++) + ".wav", spec), isMain);
        service.registerSource(s);
        return s;
    }
    // Imitates a claim by hand: class first, then Absent to Requested, then the push, so the page
    // already carries its class when the ring is drained. A failed ASSERT leaves this helper but
    // not the calling test.
    void request(Source& s, std::uint64_t p, std::uint8_t cls) {
        s.lowerPriority(p, cls);
        ASSERT_TRUE(s.casState(p, PageState::Absent, PageState::Requested));
        ASSERT_TRUE(env.ring->push(&s, p));
    }
    // Drains without the speculative cap, so that the queue takes what was asked.
    void drain(std::uint64_t at) {
        const int cap = streamSettings().ioSpecCap;
        streamSettings().ioSpecCap = 0;
        service.drainRequestRing(at, false);
        streamSettings().ioSpecCap = cap;
    }
    // Gives the queue's sequence number of one page, for comparing the order of two jobs.
    // ADD_FAILURE is used because ASSERT macros cannot return from a function with a result; the 0
    // returned then is just a filler in a test that has already failed.
    std::uint64_t sequenceOf(const Source& s, std::uint64_t page) {
        for (const PageJob& j : service.queueSnapshot())
            if (j.source.get() == &s && j.page == page) return j.sequence;
        ADD_FAILURE() << "page " << page << " is not queued";
        return 0;
    }

    // Declaration order matters from here on: env's initializer reads virtual_ and takes the
    // address of virtualPages, and service needs env.ring, so each must be declared before its
    // user.
    bool virtual_;
    VirtualPages virtualPages;
    StreamTestEnv env{virtual_ ? &virtualPages : nullptr};
    StreamService service{*env.ring, false};
    int counter = 0;
    const std::uint64_t now = 1000000;  // the stream clock of StreamTestEnv
};

// PCM24 bytes of silence for any range; counts the reads.
class CountingReader final : public SourceDataReader {
public:
    explicit CountingReader(std::uint64_t size) : size_(size) {}
    std::uint64_t dataOffset() const override { return 44; }
    std::uint64_t dataSize() const override { return size_; }
    void readRange(std::uint64_t, std::uint64_t len, std::uint8_t* out) override {
        ++reads;
        std::memset(out, 0, len);
    }
    int reads = 0;

private:
    std::uint64_t size_;
};

}  // namespace

TEST(StreamServiceRules, LegacyQueuePushesNothingAndTheScanLoadsThePages) {
    Service sch;
    // With direct queueing off, a claim changes the page state but leaves the ring empty. Pages 1
    // to 3 therefore reach the queue through the scan in managerPass, which gives the three jobs
    // expected below; page 0 is resident from the start.
    streamSettings().ioQueueDirect = false;
    auto s = sch.source("Main", true, 4);
    s->acquireUse();  // claims every page of the recording that is not resident
    for (std::uint64_t p = 1; p < 4; ++p) ASSERT_EQ(s->state(p), PageState::Requested) << p;
    Source* popped = nullptr;
    std::uint64_t page = 0;
    EXPECT_FALSE(sch.env.ring->pop(popped, page)) << "a request was pushed";
    sch.service.managerPass(sch.now);
    EXPECT_EQ(sch.service.queueLength(), 3u);
    EXPECT_EQ(sch.service.runAllJobs(sch.now), 3u);
    for (std::uint64_t p = 0; p < 4; ++p) EXPECT_EQ(s->state(p), PageState::Resident) << p;
    s->releaseUse();
}

// Every read a worker runs is counted with its time (the polyphony manager's I/O pressure
// watches their mean), one per batch of pages.
TEST(StreamServiceRules, PageReadsAreCountedWithTheirTime) {
    Service sch;
    streamSettings().ioQueueDirect = false;
    auto s = sch.source("Main", true, 4);
    s->acquireUse();
    sch.service.managerPass(sch.now);
    const std::uint64_t before = streamCounters().pageReadCalls.load();
    ASSERT_EQ(sch.service.runAllJobs(sch.now), 3u);
    const std::uint64_t calls = streamCounters().pageReadCalls.load() - before;
    // The three pages may be read together or one by one depending on batching, so the test
    // accepts 1 to 3 calls.
    EXPECT_GE(calls, 1u);
    EXPECT_LE(calls, 3u);
    s->releaseUse();
}

TEST(StreamServiceRules, ExpiryDropsOldUnwantedReleaseJobsOfANearlyFullQueue) {
    Service sch(true);
    streamSettings().ioExpire = true;
    // Class 0 ballast that lifts the queue over the 480-job limit: 478 pages here plus the three
    // requests below make 481.
    auto filler = sch.source("Main", true, 600);
    for (std::uint64_t p = 1; p <= 478; ++p) sch.request(*filler, p, 0);
    auto rel = sch.source("R0", false, 8);
    auto main = sch.source("Main", true, 8);
    sch.request(*rel, 1, 4);   // expires
    sch.request(*rel, 2, 3);   // still look-ahead
    sch.request(*main, 1, 4);  // main pages never expire
    sch.drain(sch.now);
    ASSERT_EQ(sch.service.queueLength(), 481u);
    // Jobs expire 1.5 s after they were queued, on the stream clock; at exactly 1.5 s none has.
    sch.service.ageRequests(sch.now + kJobExpiryMs);
    // The queue is long enough for expiry, so the age limit alone keeps the jobs here.
    ASSERT_EQ(sch.service.queueLength(), 481u);
    // The first jobs are now 100 ms past the limit, while release page 3, drained at this time,
    // has age zero.
    const std::uint64_t later = sch.now + kJobExpiryMs + 100;
    sch.request(*rel, 3, 4);  // queued just now
    sch.drain(later);
    const auto expiredBefore = streamCounters().expired.load();

    // Below 480 jobs nothing expires.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(sch.service.pickJob(0, later));
    // The late request made 482 jobs and three picks leave 479, one under the limit, so the
    // overdue release page 1 must survive this pass.
    ASSERT_EQ(sch.service.queueLength(), 479u);
    sch.service.ageRequests(later);
    EXPECT_EQ(rel->state(1), PageState::Queued);
    EXPECT_EQ(streamCounters().expired.load(), expiredBefore);

    // One more job brings the queue to exactly 480, the smallest length at which expiry works. The
    // pass is first run with the setting off, to show that length and age alone are not enough.
    sch.request(*filler, 479, 0);
    sch.drain(later);
    ASSERT_EQ(sch.service.queueLength(), 480u);
    streamSettings().ioExpire = false;
    sch.service.ageRequests(later);
    EXPECT_EQ(rel->state(1), PageState::Queued) << "expiry is off";
    streamSettings().ioExpire = true;
    sch.service.ageRequests(later);
    EXPECT_EQ(rel->state(1), PageState::Absent);
    EXPECT_EQ(rel->state(2), PageState::Queued);
    EXPECT_EQ(rel->state(3), PageState::Queued);
    EXPECT_EQ(main->state(1), PageState::Queued);
    EXPECT_EQ(sch.service.queueLength(), 479u);
    EXPECT_EQ(streamCounters().expired.load(), expiredBefore + 1);
}

TEST(StreamServiceRules, PruningDropsReleaseJobsAQuarterSecondAfterTheirLastReaderLeft) {
    Service sch(true);
    auto rel = sch.source("R0", false, 40);
    rel->moveReadWindow(-1, 10);  // one voice reads pages 10..12
    rel->moveReadWindow(-1, 20);  // another reads 20..22
    sch.drain(sch.now);
    ASSERT_EQ(sch.service.queueLength(), 6u);
    const std::uint64_t left = sch.now + 100;
    // The clock must move before the windows do, since the time a page loses its last reader is
    // taken from it and the limits below count from there.
    sch.env.setNow(left);
    rel->moveReadWindow(10, -1);  // the first voice ends
    // This move also brings page 23 into the window, but the ring is not drained again, so the
    // lengths below count just the six pages queued above.
    rel->moveReadWindow(20, 21);  // the second moves on: only page 20 loses its reader
    const auto prunedBefore = streamCounters().pruned.load();

    sch.service.pruneRequests(left + 249);
    EXPECT_EQ(sch.service.queueLength(), 6u);
    sch.service.pruneRequests(left + 250);
    struct Expect {
        std::uint64_t page;
        PageState state;
    };
    for (const Expect& e : {Expect{10, PageState::Absent},
                            {11, PageState::Absent},
                            {12, PageState::Absent},
                            {20, PageState::Absent},
                            {21, PageState::Queued},
                            {22, PageState::Queued}})
        EXPECT_EQ(rel->state(e.page), e.state) << e.page;
    EXPECT_EQ(streamCounters().pruned.load(), prunedBefore + 4);
    EXPECT_EQ(sch.service.queueLength(), 2u);
    rel->moveReadWindow(21, -1);
}

TEST(StreamServiceRules, PruningIsOffWithoutItsSetting) {
    Service sch(true);
    streamSettings().ioPrune = false;
    auto rel = sch.source("R0", false, 40);
    rel->moveReadWindow(-1, 10);
    sch.drain(sch.now);
    rel->moveReadWindow(10, -1);
    // Far beyond the 250 ms limit, so the setting is what keeps page 10 queued.
    sch.service.pruneRequests(sch.now + 1000);
    EXPECT_EQ(rel->state(10), PageState::Queued);
}

TEST(StreamServiceRules, DrainDefersRequestsWhoseReaderLeftAQuarterSecondAgo) {
    struct Case {
        const char* name;
        bool prune;
        std::uint64_t drainAfterLeaving;
        bool deferred;
    };
    // The cases sit on both sides of the 250 ms limit; the last waits four times as long, with
    // pruning off.
    const Case cases[] = {
        {"250 ms after", true, 250, true},
        {"249 ms after", true, 249, false},
        {"pruning off", false, 1000, false},
    };
    for (const Case& c : cases) {
        Service sch(true);
        streamSettings().ioPrune = c.prune;
        auto rel = sch.source("R0", false, 40);
        rel->moveReadWindow(-1, 10);  // requests 10..12, still in the ring
        const std::uint64_t left = sch.now + 100;
        sch.env.setNow(left);
        rel->moveReadWindow(10, 30);  // the voice jumps: 10..12 lose their reader, 30..32 are requested
        // Read after the jump and before the drain, so the difference is what the drain defers: 3
        // for pages 10 to 12, or 0.
        const auto deferralsBefore = streamCounters().deferrals.load();
        sch.drain(left + c.drainAfterLeaving);
        for (std::uint64_t p = 10; p <= 12; ++p)
            EXPECT_EQ(rel->state(p), c.deferred ? PageState::Absent : PageState::Queued) << c.name << " page " << p;
        for (std::uint64_t p = 30; p <= 32; ++p) EXPECT_EQ(rel->state(p), PageState::Queued) << c.name << " page " << p;
        EXPECT_EQ(streamCounters().deferrals.load(), deferralsBefore + (c.deferred ? 3 : 0)) << c.name;
        rel->moveReadWindow(30, -1);
    }
}

TEST(StreamServiceRules, AgedRequestsAreQueuedBeforeTheirClass) {
    // Pages are claimed (and pushed) without a request time by acquireUse and moveReadWindow;
    // a missed read stamps the request time. The sources that missed first are pushed last.
    struct Case {
        const char* name;
        bool age;
        bool agedMainFirst, agedReleaseFirst;
    };
    const Case cases[] = {{"age on", true, true, true}, {"age off", false, false, false}};
    for (const Case& c : cases) {
        Service sch(true);
        streamSettings().ioAge = c.age;
        streamSettings().ioAgeThresholdMs = 40;
        streamSettings().urgentRelease = false;
        auto youngMain = sch.source("Main", true, 40);
        auto agedMain = sch.source("Main", true, 40);
        auto youngRel = sch.source("R0", false, 40);
        auto agedRel = sch.source("R0", false, 40);
        youngMain->acquireUse();
        agedMain->acquireUse();
        youngRel->moveReadWindow(-1, 10);
        agedRel->moveReadWindow(-1, 10);
        // The drain runs at t1, when the first misses are 50 ms old, over the 40 ms threshold, and
        // the second ones are 0 ms old.
        const std::uint64_t t0 = sch.now, t1 = sch.now + 50;
        agedMain->readSample(2 * kPageFrames, 0);
        agedRel->readSample(10 * kPageFrames, 0);
        sch.env.setNow(t1);
        youngMain->readSample(2 * kPageFrames, 0);
        youngRel->readSample(10 * kPageFrames, 0);
        ASSERT_EQ(agedMain->requestMs(2), t0);
        ASSERT_EQ(agedMain->effectivePriority(2), 0);
        ASSERT_EQ(agedRel->effectivePriority(10), 1);
        sch.drain(t1);
        // The young Sources were pushed first, so without ageing they keep the lower numbers, and
        // an aged page in front can only come from the age rule.
        const auto am = sch.sequenceOf(*agedMain, 2), ym = sch.sequenceOf(*youngMain, 2);
        const auto ar = sch.sequenceOf(*agedRel, 10), yr = sch.sequenceOf(*youngRel, 10);
        EXPECT_EQ(am < ym, c.agedMainFirst) << c.name;
        EXPECT_EQ(ar < yr, c.agedReleaseFirst) << c.name;
        // Aged class 1 still comes after class 0, and before the class-1 pages nobody waits for.
        EXPECT_LT(ym, ar) << c.name;
        // Page 0 of the young main Source is class 1 and was never read. It was pushed before the
        // aged release page, so it stays ahead of it unless ageing is on.
        EXPECT_EQ(ar < sch.sequenceOf(*youngMain, 0), c.age) << c.name;
        youngMain->releaseUse();
        agedMain->releaseUse();
        youngRel->moveReadWindow(10, -1);
        agedRel->moveReadWindow(10, -1);
    }
}

TEST(StreamServiceRules, ConsecutivePagesLoadInOneReadThroughLoadPages) {
    struct Case {
        const char* name;
        std::uint8_t cls;
        bool directReads;
        std::vector<std::uint64_t> pages;
        std::vector<std::size_t> batches;
    };
    // The batch limit is 4 pages, and class 0 halves it to 2. With the gap, pages 1, 2, 4 and 5
    // would fit in one batch by count, but page 3 is missing, so two reads are needed.
    const Case cases[] = {
        {"four pages, one read", 2, true, {1, 2, 3, 4}, {4}},
        {"class 0: two pages a read", 0, true, {1, 2, 3, 4}, {2, 2}},
        {"a gap splits the batch", 2, true, {1, 2, 4, 5}, {2, 2}},
        {"no direct reads: one page a read", 2, false, {1, 2, 3, 4}, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        Service sch;
        sonnarius::samples::sampleReadOptions().waxDirectAsked = c.directReads;
        streamSettings().ioBatch = 4;
        auto s = sch.source("Main", true, 6);
        // Six pages at 6 bytes a frame, that is two 3-byte samples.
        auto reader = std::make_unique<CountingReader>(6 * kPageFrames * 6);
        // The Source takes over the reader, so this reference keeps the read count reachable; it
        // is valid as long as s keeps that reader.
        CountingReader& counting = *reader;
        s->setReader(std::move(reader));
        for (std::uint64_t p : c.pages) sch.request(*s, p, c.cls);
        sch.drain(sch.now);
        std::vector<std::size_t> batches;
        // Picking and running by hand shows the size of each batch; the loop ends when the queue
        // has nothing left to pick.
        while (auto b = sch.service.pickJob(0, sch.now)) {
            batches.push_back(b->jobs.size());
            sch.service.runBatch(*b);
        }
        EXPECT_EQ(batches, c.batches) << c.name;
        EXPECT_EQ(counting.reads, static_cast<int>(c.batches.size())) << c.name;
        for (std::uint64_t p : c.pages) EXPECT_EQ(s->state(p), PageState::Resident) << c.name << " page " << p;
    }
}

TEST(StreamServiceRules, MemoryAccountingSortsEveryResidentPageIntoOneGroup) {
    Service sch;
    auto main = sch.source("Main", true, 3);
    auto rel = sch.source("R0", false, 6);
    // Loads a page directly, without ring or queue. The page has to be put in the Queued state
    // before loadPage.
    auto load = [](Source& s, std::uint64_t p) {
        ASSERT_TRUE(s.casState(p, PageState::Absent, PageState::Queued));
        ASSERT_TRUE(s.loadPage(p, nullptr));
    };
    load(*main, 1);
    load(*main, 2);
    load(*rel, 1);
    load(*rel, 2);
    load(*rel, 5);
    // Move the use stamp on far enough that a use 8191 stamps ago exists.
    for (int i = 0; i < 9000; ++i) main->renewLastUse(0);
    // Taken after the renewals, or subtracting 8191 could wrap below zero. No use may be renewed
    // between here and the accounting, since one more stamp would push the pages set to 8191 over
    // the edge.
    const std::uint64_t recent = currentStreamUseStamp();
    main->setLastUse(1, 0);              // evictable
    main->setLastUse(2, recent - 8191);  // hot: used within the last 8192 stamps
    rel->setLastUse(1, recent - 8191);   // hot
    rel->setLastUse(2, 0);               // held by the voice below: other
    rel->setLastUse(5, 0);               // evictable
    rel->moveReadWindow(-1, 2);          // reads 2..4 and requests 3 and 4
    sch.drain(sch.now);                  // the manager's pass learns the Sources; 3 and 4 are queued
    sch.service.accountMemory(sch.now);
    const std::uint64_t b = main->pageBytes();
    const StreamCounters& c = streamCounters();
    // Main holds pages 0, 1 and 2, release holds 0, 1, 2 and 5. The groups below add up to the
    // same seven pages: 2 pinned, 2 hot, 2 evictable and 1 other.
    EXPECT_EQ(c.mainBytes.load(), 3 * b);
    EXPECT_EQ(c.releaseBytes.load(), 4 * b);
    EXPECT_EQ(c.pinnedBytes.load(), 2 * b);  // the initial pages
    EXPECT_EQ(c.hotBytes.load(), 2 * b);
    EXPECT_EQ(c.evictableBytes.load(), 2 * b);
    EXPECT_EQ(c.otherBytes.load(), 1 * b);
    EXPECT_EQ(c.residentPages.load(), 7u);
    EXPECT_EQ(c.pendingPages.load(), 2u);
    // A use 8192 stamps ago is no longer hot.
    main->setLastUse(2, recent - 8192);
    // Both hot pages move one stamp past the edge and join the two evictable ones, which makes
    // four; the page held by the voice stays out.
    rel->setLastUse(1, recent - 8192);
    sch.service.accountMemory(sch.now);
    EXPECT_EQ(c.hotBytes.load(), 0u);
    EXPECT_EQ(c.evictableBytes.load(), 4 * b);
    rel->moveReadWindow(2, -1);
}

TEST(StreamServiceRules, MainTurnsServeThePagesAPlayingMainRecordingReachesNext) {
    struct Case {
        const char* name;
        // The start case also turns follow on, and at 100 ms page 5 is due too, so picking page 1
        // shows that start goes before follow.
        bool deadline, start, follow;
        std::uint64_t after;  // ms after the read when the worker picks
        std::uint64_t page;
        int cls;
        // Tells the two ways to page 5 apart: the deadline rule marks its batch, the follow rule
        // does not.
        bool deadlinePick;
    };
    // Every class-1 pick is a turn. The read of page 4 makes page 5 the next page, due in 341 ms;
    // page 1, first requested at the read, is due in 342 ms. Leads are 250 ms.
    const Case cases[] = {
        {"deadline: next page not yet due", true, false, false, 0, 0, 1, false},
        {"deadline: next page due", true, false, false, 100, 5, 2, true},
        {"start: page 1 due", false, true, true, 100, 1, 1, false},
        {"start: page 1 not yet due", false, true, false, 0, 0, 1, false},
        {"follow: next page due", false, false, true, 100, 5, 2, false},
        {"follow: next page not yet due", false, false, true, 0, 0, 1, false},
    };
    for (const Case& c : cases) {
        Service sch(true);
        StreamSettings& s = streamSettings();
        s.mainDeadline = c.deadline;
        s.mainTurn = 1;
        s.mainLeadMs = 250;
        s.mainStart = c.start;
        s.mainFollow = c.follow;
        s.mainStartTurn = 1;
        s.mainStartLeadMs = 250;
        s.mainFollowLeadMs = 250;
        auto m = sch.source("Main", true, 40);
        m->acquireUse();  // requests pages 0..7: 0..2 class 1, the rest class 2
        // The read comes before the drain, so page 4 enters the queue as a missed page of class 0
        // and not as class 2.
        m->readSample(4 * kPageFrames, 0);
        ASSERT_EQ(m->nextPage(), 5);
        sch.drain(sch.now);
        auto first = sch.service.pickJob(0, sch.now);  // the missed page 4 (class 0) goes first
        ASSERT_TRUE(first);
        ASSERT_EQ(first->jobs[0].page, 4u) << c.name;
        // With the 250 ms lead, page 5 is 341 ms away at 0 ms, too early, and 241 ms away at 100
        // ms, so it is due. When nothing is due the pick falls back to page 0, the first of class
        // 1.
        auto b = sch.service.pickJob(0, sch.now + c.after);
        ASSERT_TRUE(b) << c.name;
        EXPECT_EQ(b->jobs[0].page, c.page) << c.name;
        EXPECT_EQ(b->cls, c.cls) << c.name;
        EXPECT_EQ(b->deadline, c.deadlinePick) << c.name;
        m->releaseUse();
    }
}
