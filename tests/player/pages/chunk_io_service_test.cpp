// The chunk I/O rules on a clock the test moves, served one step at a time, and a threaded run
// where readers see the right bytes or silence and never a torn chunk.
#include "player/pages/chunk_io_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "common/realtime.h"
#include "platform/reserved_range.h"
#include "tests/support/pages/manual_stream_clock.h"
#include "tests/support/platform/scoped_platform_services.h"
#include "tests/support/polling/poll.h"
#include "tests/support/realtime/realtime_guard.h"

namespace sonnarius::snstream {
namespace {

// The quotient by 977 keeps the pattern from repeating every 256 bytes, so data from the wrong
// place in an entry shows up: with base 0, offsets 0 and 1024 give 0 and 1. The base shifts the
// whole pattern, so base 7 at offset 0 gives what base 0 gives at offset 7, which is 149.
std::uint8_t patternByte(std::uint64_t base, std::uint64_t offset) {
    return static_cast<std::uint8_t>(((base + offset) * 131 + (base + offset) / 977) & 0xff);
}

class PatternBytes : public ChunkByteSource {
public:
    explicit PatternBytes(std::uint64_t base = 0) : base_(base) {}
    bool readChunkBytes(std::uint64_t offset, std::uint8_t* destination, std::size_t length) override {
        // A negative failChunk fails nothing. The check looks at the chunk in which the read
        // starts and returns before the destination is touched. It matches a region's chunk
        // numbers because the regions here begin at data offset 0 of their source.
        if (failChunk >= 0 && offset / kChunkBytes == static_cast<std::uint64_t>(failChunk)) return false;
        for (std::size_t i = 0; i < length; ++i) destination[i] = patternByte(base_, offset + i);
        return true;
    }
    int failChunk = -1;

private:
    std::uint64_t base_;
};

// Eight chunks with the last one 300 bytes short, so chunk 7 is the last valid index and its
// chunkLength differs from kChunkBytes. The accounting checks rely on that difference.
constexpr std::uint64_t kSize = 8 * kChunkBytes - 300;

// The clock and the unreadable list come before the service, which is given their addresses, so
// they are built first and destroyed after it. Time starts at 1000 ms and moves when a test moves
// it.
struct ServiceFixture : ::testing::Test {
    fixtures::ManualStreamClock clock{1000};
    UnreadableFiles unreadable;
    ChunkIoService service{&clock, &unreadable};
    PatternBytes bytesA{0}, bytesB{7};

    // The service takes ownership of the region, and tests keep working through the returned
    // reference. The check is an EXPECT because a gtest ASSERT cannot be used in a function that
    // returns a value.
    ChunkRegion& makeRegion(PatternBytes& bytes, bool isMain = false) {
        auto region = std::make_unique<ChunkRegion>();
        EXPECT_TRUE(region->init(&bytes, 0, kSize, isMain));
        return service.registerRegion(std::move(region));
    }
    // With no workers a request stays queued until the test calls serveOne, so the states in
    // between can be checked. A budget of 0 means no limit.
    void startStepped(std::uint64_t budget = 0) {
        ChunkIoSettings settings;
        settings.workers = 0;
        settings.budgetBytes = budget;
        service.start(settings);
    }
    void serveAll() {
        while (service.serveOne()) {}
    }
    void advance(std::uint64_t ms) { clock.set(clock.nowMs() + ms); }
};

// The fixture builds the service but does not start it. A refused request must leave the chunk
// absent, or a later request would take it for one already on its way.
TEST_F(ServiceFixture, NothingIsRequestedBeforeTheServiceRuns) {
    ChunkRegion& region = makeRegion(bytesA);
    EXPECT_FALSE(service.requestChunk(region, 0, true));
    EXPECT_EQ(region.state(0), kChunkAbsent);
}

// The upgrade queues a second cell and leaves the prefetch's cell where it is, hence a depth of 2.
// Whichever cell is served first loads the chunk and the other finds nothing to do, hence one
// load. The clock does not move between the requests, so an upgrade is not held back by the retry
// time.
TEST_F(ServiceFixture, UrgentRequestUpgradesAPrefetchAndOneCellLoadsIt) {
    startStepped();
    ChunkRegion& region = makeRegion(bytesA);
    ASSERT_TRUE(service.requestChunk(region, 3, false));
    EXPECT_EQ(region.state(3), kChunkPrefetch);
    EXPECT_FALSE(service.requestChunk(region, 3, false)) << "a second prefetch adds nothing";
    ASSERT_TRUE(service.requestChunk(region, 3, true));
    EXPECT_EQ(region.state(3), kChunkUrgent);
    EXPECT_EQ(service.counters.qDepth.load(), 2);
    serveAll();
    EXPECT_EQ(region.state(3), kChunkResident);
    EXPECT_EQ(service.counters.loads.load(), 1u);
    EXPECT_EQ(service.counters.qDepth.load(), 0);
    // The refused second prefetch is not counted: the two requests are the first prefetch and its
    // upgrade.
    EXPECT_EQ(service.counters.req.load(), 2u);
    EXPECT_EQ(service.counters.urgent.load(), 1u);
    EXPECT_FALSE(service.requestChunk(region, 3, true)) << "resident chunks are not asked for";
    EXPECT_FALSE(service.requestChunk(region, 8, true)) << "no chunk past the end";
}

TEST_F(ServiceFixture, RetriesWithinTheRetryTimeAreThrottledAndStaleRequestsExpire) {
    startStepped();
    ChunkRegion& region = makeRegion(bytesA);
    ASSERT_TRUE(service.requestChunk(region, 0, true));
    // Asked for at 1000 and served at 2501, the request is too old to load. The chunk must go back
    // to absent, since one left urgent would look as if it were still on its way.
    advance(1501);
    serveAll();
    EXPECT_EQ(region.state(0), kChunkAbsent);
    EXPECT_EQ(service.counters.expired.load(), 1u);

    // requestTime is the stale request's: well past the retry time, so asking again works...
    ASSERT_TRUE(service.requestChunk(region, 1, true));
    region.casState(1, kChunkUrgent, kChunkAbsent);  // as if its cell had been dropped
    // The chunk was asked for at 2501, so 2510 is still within the retry time and 2511, a full 10
    // ms later, is not.
    advance(9);
    EXPECT_FALSE(service.requestChunk(region, 1, true));
    EXPECT_EQ(service.counters.throttled.load(), 1u);
    advance(1);
    EXPECT_TRUE(service.requestChunk(region, 1, true));
}

// With a limit of 2, three prefetches pass and the fourth is refused: a prefetch is turned away
// once more than the limit are outstanding. An urgent request, which a reader is waiting for,
// passes even then.
TEST_F(ServiceFixture, PrefetchIsRefusedOverTheAheadLimitButUrgentIsNot) {
    ChunkIoSettings settings;
    settings.workers = 0;
    settings.aheadLimit = 2;
    service.start(settings);
    ChunkRegion& region = makeRegion(bytesA);
    for (std::uint32_t chunk = 0; chunk < 3; ++chunk) ASSERT_TRUE(service.requestChunk(region, chunk, false));
    EXPECT_FALSE(service.requestChunk(region, 3, false));
    EXPECT_EQ(service.counters.aheadSkipped.load(), 1u);
    EXPECT_TRUE(service.requestChunk(region, 4, true));
}

// The requests are made in the reverse of the order expected, so a plain first-in queue would fail
// here. Being a main entry outweighs urgency: main's prefetch is served while the other region's
// urgent request still waits.
TEST_F(ServiceFixture, MainEntriesAreServedFirstAndUrgentBeforePrefetch) {
    startStepped();
    ChunkRegion& other = makeRegion(bytesA, false);
    ChunkRegion& main = makeRegion(bytesB, true);
    ASSERT_TRUE(service.requestChunk(other, 0, true));
    ASSERT_TRUE(service.requestChunk(main, 0, false));
    ASSERT_TRUE(service.requestChunk(main, 1, true));
    ASSERT_TRUE(service.serveOne());
    EXPECT_EQ(main.state(1), kChunkResident);
    EXPECT_EQ(main.state(0), kChunkPrefetch);
    ASSERT_TRUE(service.serveOne());
    EXPECT_EQ(main.state(0), kChunkResident);
    EXPECT_EQ(other.state(0), kChunkUrgent);
}

TEST_F(ServiceFixture, BudgetEvictsIdleRegionsAndDecommitKeepsTheAccountingBalanced) {
    startStepped(3 * kChunkBytes);
    ChunkRegion& a = makeRegion(bytesA);
    ChunkRegion& b = makeRegion(bytesB);
    // Two full chunks and the short one come to 300 bytes under the budget of three, so any
    // further full chunk needs room made for it.
    for (std::uint32_t chunk : {0u, 1u, 7u}) ASSERT_TRUE(service.requestChunk(a, chunk, true));
    serveAll();
    EXPECT_EQ(service.committedBytes(), static_cast<std::int64_t>(2 * kChunkBytes + a.chunkLength(7)));

    // Within the grace time a is kept and the load goes over budget.
    ASSERT_TRUE(service.requestChunk(b, 0, true));
    serveAll();
    EXPECT_EQ(a.state(0), kChunkResident);
    EXPECT_EQ(service.counters.overBudget.load(), 1u);

    advance(3000);
    // Marks b as just used, so that a is the region that has been idle for the full 3000 ms. The
    // eviction counter then rises by a's three chunks, not by one region.
    b.lastUse.store(service.nowMs());
    ASSERT_TRUE(service.requestChunk(b, 1, true));
    serveAll();
    EXPECT_EQ(a.state(0), kChunkAbsent);
    EXPECT_EQ(service.counters.evict.load(), 3u);
    EXPECT_EQ(b.state(1), kChunkResident);

    // Chunk 7 of a is asked for again before its memory goes: it is loaded again and kept.
    ASSERT_TRUE(service.requestChunk(a, 7, true));
    serveAll();
    // Eviction changes the chunks' states but leaves their pages in memory for a while. This
    // reading is taken while those pages are still there, so the drop after decommitExpired shows
    // that they really went.
    const std::size_t beforeDecommit = platform::residentBytes(a.data(), kSize);
    advance(301);
    service.decommitExpired();
    EXPECT_LT(platform::residentBytes(a.data(), kSize), beforeDecommit);
    // The first two chunks must be gone completely. Over the whole region the count can only be
    // lower, because the reloaded chunk 7 keeps its pages.
    EXPECT_EQ(platform::residentBytes(a.data(), 2 * kChunkBytes), 0u);
    EXPECT_EQ(a.state(7), kChunkResident);
    EXPECT_EQ(service.pendingDecommitBytes(), 0);
    // What remains is two full chunks of b and the short chunk of a. Chunk 7 was evicted and
    // loaded again, and must be counted once.
    EXPECT_EQ(service.committedBytes(), static_cast<std::int64_t>(2 * kChunkBytes + a.chunkLength(7)));
}

// Readers stamp a region's last use while a worker waits to make room, so a stamp may be later
// than the clock reading room making goes by: such a region is in use, not four billion
// milliseconds idle. One idle for the whole grace time goes.
TEST_F(ServiceFixture, RoomMakingKeepsARegionStampedAfterItsClockReading) {
    // A negative usedMsAgo puts the stamp later than the clock. The cases 2999 and 3000 sit on
    // either side of the grace time, which is reached at exactly 3000 ms.
    struct Case {
        std::int64_t usedMsAgo;
        bool evicted;
    };
    for (const Case c : {Case{-1, false}, Case{-40, false}, Case{2999, false}, Case{3000, true}}) {
        // Each case gets its own service, so no region or count carries over. One full chunk fills
        // the budget, and asking for room for another forces a decision about that region.
        ChunkIoService own{&clock};
        ChunkIoSettings settings;
        settings.workers = 0;
        settings.budgetBytes = kChunkBytes;
        own.start(settings);
        auto made = std::make_unique<ChunkRegion>();
        ASSERT_TRUE(made->init(&bytesA, 0, kSize, false));
        ChunkRegion& a = own.registerRegion(std::move(made));
        ASSERT_TRUE(own.requestChunk(a, 0, true));
        while (own.serveOne()) {}
        ASSERT_EQ(a.state(0), kChunkResident);
        // The stamp is 32 bits wide and may wrap. With the clock at 1000, 2999 ms ago is stored as
        // 4294965297, and subtracting modulo 2^32 still gives an age of 2999. A stamp of 1001
        // gives 4294967295, which has to be read as one millisecond ahead.
        a.lastUse.store(static_cast<std::uint32_t>(static_cast<std::int64_t>(own.nowMs()) - c.usedMsAgo));
        own.makeRoom(kChunkBytes);
        EXPECT_EQ(a.state(0) == kChunkAbsent, c.evicted) << c.usedMsAgo;
    }
}

// The clock does not move in this test. Abandoning the region is therefore what lifts both the
// grace time and the delay before its memory is given back.
TEST_F(ServiceFixture, AnAbandonedRegionIsEvictedWithinGraceAndDecommittedAtOnce) {
    startStepped(kChunkBytes);
    ChunkRegion& a = makeRegion(bytesA);
    ChunkRegion& b = makeRegion(bytesB);
    ASSERT_TRUE(service.requestChunk(a, 0, true));
    serveAll();
    a.abandon();
    ASSERT_TRUE(service.requestChunk(b, 0, true));
    serveAll();
    EXPECT_EQ(a.state(0), kChunkAbsent);
    service.decommitExpired();
    EXPECT_EQ(platform::residentBytes(a.data(), kSize), 0u);
    EXPECT_EQ(service.committedBytes(), static_cast<std::int64_t>(kChunkBytes));
    // An abandoned region's requests are not loaded.
    ASSERT_TRUE(service.requestChunk(a, 1, true));
    serveAll();
    EXPECT_EQ(a.state(1), kChunkAbsent);
}

// Neither 100 seconds of idling nor a direct call for a gigabyte of room may evict when the budget
// is 0.
TEST_F(ServiceFixture, WithoutABudgetNothingIsEvicted) {
    startStepped(0);
    ChunkRegion& a = makeRegion(bytesA);
    for (std::uint32_t chunk = 0; chunk < 8; ++chunk) ASSERT_TRUE(service.requestChunk(a, chunk, true));
    serveAll();
    advance(100000);
    service.makeRoom(1 << 30);
    EXPECT_TRUE(a.resident({0, 7}));
    EXPECT_EQ(service.counters.evict.load(), 0u);
}

TEST_F(ServiceFixture, AMissReadsAsSilenceIsCountedAndRequestsWithoutAllocatingOrLocking) {
    startStepped();
    ChunkRegion& a = makeRegion(bytesA);
    a.aheadChunks.store(2);
    // Filled with 0xee so that the zeros found later must have been written by the failed read.
    std::vector<std::uint8_t> out(3000, 0xee);
    fixtures::RealtimeViolationCounter counter;
    {
        RealtimeSection section;
        // The read takes 1000 bytes from chunk 0 and 2000 from chunk 1, so it counts two misses.
        // Both chunks become urgent, and the two chunks of read-ahead make 2 and 3 prefetches and
        // leave 4 alone.
        EXPECT_FALSE(service.readBytes(a, kChunkBytes - 1000, out.data(), out.size()));
    }
    EXPECT_EQ(counter.counts().total(), 0u);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<std::ptrdiff_t>(out.size()));
    EXPECT_EQ(service.counters.misses.load(), 2u);
    EXPECT_EQ(a.state(0), kChunkUrgent);
    EXPECT_EQ(a.state(1), kChunkUrgent);
    EXPECT_EQ(a.state(2), kChunkPrefetch);
    EXPECT_EQ(a.state(3), kChunkPrefetch);
    EXPECT_EQ(a.state(4), kChunkAbsent);

    serveAll();
    {
        // Loading ran outside the section, so what is measured is the read alone, this time on the
        // path that copies bytes across the chunk border.
        RealtimeSection section;
        EXPECT_TRUE(service.readBytes(a, kChunkBytes - 1000, out.data(), out.size()));
    }
    EXPECT_EQ(counter.counts().total(), 0u);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], patternByte(0, kChunkBytes - 1000 + i)) << i;
}

TEST_F(ServiceFixture, ReadsOutsideTheEntryAreSilenceAndLoadNothing) {
    startStepped();
    ChunkRegion& a = makeRegion(bytesA);
    std::uint8_t out[16];
    EXPECT_FALSE(service.readBytes(a, kSize - 8, out, sizeof out));
    // The offset is 2^64 - 5, and adding 16 wraps round to 11. A bounds check that compared offset
    // plus length with the size would take this read for one inside the entry.
    EXPECT_FALSE(service.readBytes(a, ~std::uint64_t{0} - 4, out, sizeof out));
    EXPECT_EQ(service.counters.req.load(), 0u);
}

TEST_F(ServiceFixture, ADamagedChunkStaysSilentAndIsReportedOnceForTheEntry) {
    fixtures::CapturedDebugOutput output;
    startStepped();
    bytesA.failChunk = 2;
    ChunkRegion& a = makeRegion(bytesA);
    std::uint8_t out[64];
    for (int round = 0; round < 3; ++round) {
        EXPECT_FALSE(service.readBytes(a, 2 * kChunkBytes + 10, out, sizeof out));
        serveAll();
        // Moves past the 10 ms retry time, so it is the failed state, not throttling, that keeps
        // later rounds from trying the chunk again.
        advance(20);
    }
    EXPECT_EQ(a.state(2), kChunkFailed);
    EXPECT_EQ(service.counters.failedChunks.load(), 1u);
    EXPECT_EQ(service.counters.failedRegions.load(), 1u);
    // Told once, as the page cache's files are, and counted for the run's summary.
    const std::string report =
        "Streamed sample entry (unnamed) could not be read (chunk 2 at data offset 0); it plays as silence";
    EXPECT_NE(output.text().find(report), std::string::npos) << output.text();
    // Equal first and last positions mean a single occurrence. The line before has to rule out
    // npos, since two failed searches would compare equal as well.
    EXPECT_EQ(output.text().find(report), output.text().rfind(report));
    EXPECT_EQ(unreadable.figures().files, 1u);
    // This first read is expected to miss, and its result is ignored: it is there to request chunk
    // 3.
    service.readBytes(a, 3 * kChunkBytes, out, sizeof out);
    serveAll();
    EXPECT_TRUE(service.readBytes(a, 3 * kChunkBytes, out, sizeof out)) << "the other chunks play";
}

// Workers load and evict under a budget far below the entries while readers read everywhere:
// every read is either the entry's bytes or silence.
TEST(ChunkIoServiceSoak, ReadersSeeTheirBytesOrSilenceUnderEviction) {
    ChunkIoService service;
    ChunkIoSettings settings;
    settings.workers = 4;
    // Six chunks of budget stand against six entries of eight chunks, so loading keeps forcing
    // evictions.
    settings.budgetBytes = 6 * kChunkBytes;
    settings.graceMs = 0;  // evict whatever is not in use right now
    service.start(settings);
    std::vector<std::unique_ptr<PatternBytes>> sources;
    std::vector<ChunkRegion*> regions;
    for (int i = 0; i < 6; ++i) {
        // Each entry has its own base, so bytes copied from another entry's memory count as torn.
        // The check in the readers has to use the same factor of 101.
        sources.push_back(std::make_unique<PatternBytes>(static_cast<std::uint64_t>(i) * 101));
        auto region = std::make_unique<ChunkRegion>();
        ASSERT_TRUE(region->init(sources.back().get(), 0, kSize, i % 2 == 0));
        regions.push_back(&service.registerRegion(std::move(region)));
    }
    std::atomic<std::uint64_t> torn{0}, real{0}, silent{0};
    std::vector<std::thread> readers;
    std::atomic<bool> reading{true};
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            std::mt19937_64 random(static_cast<std::uint64_t>(t) + 1);
            std::vector<std::uint8_t> out(4096);
            while (reading.load()) {
                const std::size_t which = random() % regions.size();
                // Keeps the whole 4096-byte read inside the entry, so silence here comes from
                // missing chunks and not from the bounds check.
                const std::uint64_t offset = random() % (kSize - out.size());
                if (!service.readBytes(*regions[which], offset, out.data(), out.size())) {
                    silent.fetch_add(1);
                    // A miss must blank the whole buffer. Bytes left from an earlier read, or from
                    // a chunk that was present, count as torn.
                    if (std::count(out.begin(), out.end(), 0) != static_cast<std::ptrdiff_t>(out.size()))
                        torn.fetch_add(1);
                    continue;
                }
                real.fetch_add(1);
                for (std::size_t i = 0; i < out.size(); ++i)
                    if (out[i] != patternByte(which * 101, offset + i)) {
                        torn.fetch_add(1);
                        // One wrong byte is enough, so torn counts reads and not bytes.
                        break;
                    }
            }
        });
    }
    // The readers read for 1.5 s, and on until they have seen both bytes and silence (a loaded
    // machine's workers may have loaded nothing by then).
    const fixtures::Deadline soaked(std::chrono::milliseconds(1500));
    fixtures::pollUntil([&] { return soaked.passed() && real.load() != 0 && silent.load() != 0; });
    reading.store(false);
    // The readers are joined before the service stops, so none is inside readBytes by then.
    // Stopping comes before the end of the scope because the sources, declared after the service,
    // are destroyed first.
    for (std::thread& reader : readers) reader.join();
    service.stop();
    EXPECT_EQ(torn.load(), 0u);
    EXPECT_GT(real.load(), 0u);
    EXPECT_GT(silent.load(), 0u);
}

}  // namespace
}  // namespace sonnarius::snstream
