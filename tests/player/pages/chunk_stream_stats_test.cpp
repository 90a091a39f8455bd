// The chunk statistics line and the miss log: written once per interval, only under a results
// folder, the miss log stopping after its first lines while the counters go on.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "player/pages/chunk_io_service.h"
#include "player/pages/stream_stats.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/pages/manual_stream_clock.h"

namespace sonnarius::snstream {
namespace {

// The contents do not matter to the statistics, so each read succeeds with zeros whatever its
// offset.
class StatsZeroBytes : public ChunkByteSource {
public:
    bool readChunkBytes(std::uint64_t, std::uint8_t* destination, std::size_t length) override {
        std::fill(destination, destination + length, 0);
        return true;
    }
};

std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Each test calls start first; until then the region pointer is null. The service owns the region
// after registration and the fixture keeps a plain pointer to it. An assertion failing in start
// leaves only start, not the test body.
struct StatsFixture : ::testing::Test {
    void start(std::optional<std::filesystem::path> results) {
        ChunkIoSettings settings;
        // No worker threads, so queued loads wait until the test calls serveOne and the counters
        // are the same on each run.
        settings.workers = 0;
        settings.resultsFolder = std::move(results);
        service.start(settings);
        auto owned = std::make_unique<ChunkRegion>();
        ASSERT_TRUE(owned->init(&bytes, 0, 40 * kChunkBytes, true));
        region = &service.registerRegion(std::move(owned));
        // Without read-ahead the load and request counts come from the requested chunks alone.
        region->aheadChunks.store(0);
    }
    fixtures::TempFolder folder;
    // Declared before the service, which takes its address, so that it outlives the service. The
    // start value shows up as t=10000 in the first miss line.
    fixtures::ManualStreamClock clock{10000};
    ChunkIoService service{&clock};
    StatsZeroBytes bytes;
    ChunkRegion* region = nullptr;
};

TEST_F(StatsFixture, OneLinePerIntervalWithTheCountersOfTheRun) {
    start(folder.path());
    // This load does not go through the service, so the lines below expect loads=2 and not 3. It
    // also shows as pinnedMiB=0, because a single chunk is less than a whole MiB.
    ASSERT_TRUE(region->loadRange(0, kChunkBytes));           // one pinned chunk
    EXPECT_FALSE(service.ensureChunks(*region, {3, 4}, 77));  // two misses
    // Draining the queue before writing is what makes loads=2 and qDepth=0 hold.
    while (service.serveOne()) {}
    EXPECT_TRUE(service.writeStreamStats());
    EXPECT_FALSE(service.writeStreamStats()) << "one line per interval";
    // From 10000 the clock moves to the 15000 expected below, so the test also fixes the interval
    // at 5000 ms.
    clock.set(clock.nowMs() + kStreamStatsIntervalMs);
    EXPECT_TRUE(service.writeStreamStats());

    const std::string text = readText(folder.path() / "streamstats.log");
    ASSERT_EQ(lineCount(text), 2u) << text;
    const std::string second = text.substr(text.find('\n') + 1);
    // The spaces around a field make the match exact: " loads=2 " does not match loads=20. The
    // first field has no leading space because it opens the line. The chunk0 and chunk1 counts are
    // not chunk indexes, since the chunks missed were 3 and 4 of one request.
    for (const char* field : {"t=15000 ", " pinnedMiB=0 ", " loads=2 ", " MISSES=2 ", " main=2 ", " rel=0 ",
                              " absent=2 ", " chunk0=1 ", " chunk1=1 ", " req=2 ", " urgent=2 ", " qDepth=0 "})
        EXPECT_NE(second.find(field), std::string::npos) << field << " in " << second;

    const std::string misses = readText(folder.path() / "streammiss.log");
    EXPECT_EQ(lineCount(misses), 2u) << misses;
    // A search backwards from position 0 can match only at the very start, so this tests the
    // prefix. The limit is the largest 32-bit value, and 3/40 is the chunk index over the chunk
    // count.
    EXPECT_EQ(
        misses.rfind("miss main=1 sub=77 chunk=3/40 state=0 queuedAgeMs=10000 ahead=0 limit=4294967295 t=10000\n", 0),
        0u)
        << misses;
}

TEST_F(StatsFixture, TheMissLogStopsAfterItsFirstLinesAndTheCountersGoOn) {
    start(folder.path());
    // Nothing serves the queue, so each of the 40 chunks is absent when asked for and counts as
    // one miss.
    for (std::uint32_t chunk = 0; chunk < 40; ++chunk) service.ensureChunks(*region, {chunk, chunk});
    EXPECT_EQ(service.counters.misses.load(), 40u);
    service.writeStreamStats();
    EXPECT_EQ(lineCount(readText(folder.path() / "streammiss.log")), kMissLogLines);
}

TEST_F(StatsFixture, WithoutAResultsFolderNothingIsWrittenButTheIntervalAdvances) {
    start(std::nullopt);
    service.ensureChunks(*region, {0, 0});
    // True means that the interval was due, not that a file was written. The second call is
    // refused just as it is with a folder.
    EXPECT_TRUE(service.writeStreamStats());
    EXPECT_FALSE(service.writeStreamStats());
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(ChunkStatsLine, AverageLoadTimeIsZeroBeforeAnyLoad) {
    ChunkIoService service;
    // With no loads the average would divide by zero; the field must read 0 instead.
    const std::string line = service.formatStatsLine(5);
    EXPECT_NE(line.find(" avgUs=0 "), std::string::npos) << line;
    EXPECT_EQ(line.back(), '\n');
}

}  // namespace
}  // namespace sonnarius::snstream

namespace sonnarius::snstream {
namespace {

TEST(ChunkStatsLine, KeysInTheOrderTheLogReadersExpect) {
    ChunkIoService service;
    const std::string line = service.formatStatsLine(7);
    std::string keys;
    std::istringstream fields(line);
    // Splitting on white space means that a value containing a space would show up as an extra
    // key. Each key is followed by a comma, hence the one that ends the expected text.
    for (std::string field; fields >> field;) keys += field.substr(0, field.find('=')) + ",";
    EXPECT_EQ(keys,
              "t,pinnedMiB,committedMiB,cacheUsedMiB,loads,loadMiB,avgUs,maxUs,evict,overBudget,req,urgent,dropped,"
              "MISSES,main,rel,absent,pending,chunk0,chunk1,chunk2,chunk3p,waitMaxMs,wait100,wait500,qWaitMaxMs,"
              "qWait100,qWait500,qDepth,qDepthMax,loopPf,loopPfCalls,testDrops,throttled,expired,aheadSkipped,"
              "commitUs,roomUs,readCalls,readFileUs,copyUs,bufCalls,bufUs,bufMaxUs,buf1ms,buf10ms,stalled,");
}

TEST(StreamSummary, TextOfTheCountersAndEmptyWithoutChunkStreaming) {
    ChunkIoService service;
    ChunkIoCounters& c = service.counters;
    c.blobs = 3;
    c.loads = 4;
    // Bytes are shown as whole MiB, so 5 << 20 prints as 5. The average is loadUs over loads, 400
    // / 4 = 100.
    c.loadBytes = 5u << 20;
    c.loadUs = 400;
    c.maxUs = 250;
    c.evict = 6;
    c.overBudget = 1;
    c.req = 9;
    c.urgent = 2;
    c.dropped = 0;
    c.misses = 7;
    c.missMain = 5;
    c.missRel = 2;
    c.committedBytes = 2u << 20;
    EXPECT_EQ(formatStreamStats(service, true),
              " stream: blobs 3 pinned MiB 0 committed MiB 2 loads 4 load MiB 5 load avg us 100 load max us 250 "
              "evictions 6 over-budget 1 requests 9 urgent 2 dropped 0 MISSES 7 main 5 release 2");
    // The counters are still set here, so the flag alone empties the text.
    EXPECT_EQ(formatStreamStats(service, false), "");
}

TEST(StreamSummary, LatencyBucketsAndSnapshotPlaces) {
    // Each pair sits on either side of a bucket edge: 99 and 100, 499 and 500, 1999 and 2000. The
    // last bucket has no upper end.
    const std::pair<std::uint64_t, int> buckets[] = {{0, 0},   {99, 0},   {100, 1},  {499, 1},
                                                     {500, 2}, {1999, 2}, {2000, 3}, {~std::uint64_t{0}, 3}};
    for (const auto& [ms, bucket] : buckets) EXPECT_EQ(latencyBucket(ms), bucket) << ms;
    StreamCounters c;
    // The tens digit names the counter and the units digit the release index, so a value in the
    // wrong place is recognised at once: 21 is requests of index 1.
    for (int i = 0; i < 3; ++i) {
        c.missesByRelease[i] = 10 + i;
        c.requestsByRelease[i] = 20 + i;
        c.loadsByRelease[i] = 30 + i;
        c.memoHitsByRelease[i] = 40 + i;
    }
    c.reloadMisses = 50;
    c.misses = 60;
    c.lookAheadLate = 70;
    std::uint64_t values[kStreamSnapshotValues];
    snapshotStreamCounters(c, values);
    // Grouped by counter: misses, requests and loads for the three indexes, then the single
    // totals. Memo hits are not among these values.
    EXPECT_EQ(std::vector<std::uint64_t>(values, values + 12),
              (std::vector<std::uint64_t>{10, 11, 12, 20, 21, 22, 30, 31, 32, 50, 60, 70}));
    snapshotStreamClassCounters(c, values);
    // The same array is filled again, now grouped by release index: misses, memo hits, requests,
    // loads.
    EXPECT_EQ(std::vector<std::uint64_t>(values, values + 12),
              (std::vector<std::uint64_t>{10, 40, 20, 30, 11, 41, 21, 31, 12, 42, 22, 32}));
}

}  // namespace
}  // namespace sonnarius::snstream
