// The chunk statistics line and the miss log: written once per interval, only under a results
// folder, the miss log stopping after its first lines while the counters go on.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "player/pages/chunk_io_service.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/pages/manual_stream_clock.h"

namespace sonnarius::snstream {
namespace {

class ZeroBytes : public ChunkByteSource {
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

struct StatsFixture : ::testing::Test {
    void start(std::optional<std::filesystem::path> results) {
        ChunkIoSettings settings;
        settings.workers = 0;
        settings.resultsFolder = std::move(results);
        service.start(settings);
        auto owned = std::make_unique<ChunkRegion>();
        ASSERT_TRUE(owned->init(&bytes, 0, 40 * kChunkBytes, true));
        region = &service.registerRegion(std::move(owned));
        region->aheadChunks.store(0);
    }
    fixtures::TempFolder folder;
    fixtures::ManualStreamClock clock{10000};
    ChunkIoService service{&clock};
    ZeroBytes bytes;
    ChunkRegion* region = nullptr;
};

TEST_F(StatsFixture, OneLinePerIntervalWithTheCountersOfTheRun) {
    start(folder.path());
    ASSERT_TRUE(region->loadRange(0, kChunkBytes));           // one pinned chunk
    EXPECT_FALSE(service.ensureChunks(*region, {3, 4}, 77));  // two misses
    while (service.serveOne()) {}
    EXPECT_TRUE(service.writeStreamStats());
    EXPECT_FALSE(service.writeStreamStats()) << "one line per interval";
    clock.set(clock.nowMs() + kStreamStatsIntervalMs);
    EXPECT_TRUE(service.writeStreamStats());

    const std::string text = readText(folder.path() / "streamstats.log");
    ASSERT_EQ(lineCount(text), 2u) << text;
    const std::string second = text.substr(text.find('\n') + 1);
    for (const char* field : {"t=15000 ", " pinnedMiB=0 ", " loads=2 ", " MISSES=2 ", " main=2 ", " rel=0 ",
                              " absent=2 ", " chunk0=1 ", " chunk1=1 ", " req=2 ", " urgent=2 ", " qDepth=0 "})
        EXPECT_NE(second.find(field), std::string::npos) << field << " in " << second;

    const std::string misses = readText(folder.path() / "streammiss.log");
    EXPECT_EQ(lineCount(misses), 2u) << misses;
    EXPECT_EQ(
        misses.rfind("miss main=1 sub=77 chunk=3/40 state=0 queuedAgeMs=10000 ahead=0 limit=4294967295 t=10000\n", 0),
        0u)
        << misses;
}

TEST_F(StatsFixture, TheMissLogStopsAfterItsFirstLinesAndTheCountersGoOn) {
    start(folder.path());
    for (std::uint32_t chunk = 0; chunk < 40; ++chunk) service.ensureChunks(*region, {chunk, chunk});
    EXPECT_EQ(service.counters.misses.load(), 40u);
    service.writeStreamStats();
    EXPECT_EQ(lineCount(readText(folder.path() / "streammiss.log")), kMissLogLines);
}

TEST_F(StatsFixture, WithoutAResultsFolderNothingIsWrittenButTheIntervalAdvances) {
    start(std::nullopt);
    service.ensureChunks(*region, {0, 0});
    EXPECT_TRUE(service.writeStreamStats());
    EXPECT_FALSE(service.writeStreamStats());
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(ChunkStatsLine, AverageLoadTimeIsZeroBeforeAnyLoad) {
    ChunkIoService service;
    const std::string line = service.formatStatsLine(5);
    EXPECT_NE(line.find(" avgUs=0 "), std::string::npos) << line;
    EXPECT_EQ(line.back(), '\n');
}

}  // namespace
}  // namespace sonnarius::snstream
