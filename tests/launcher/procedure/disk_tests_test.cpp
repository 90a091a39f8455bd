#include <gtest/gtest.h>
#include <sys/vfs.h>

#include <linux/magic.h>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/procedure/disk_space.h"
#include "launcher/procedure/disk_tests.h"
#include "platform/atomic_file.h"
#include "tests/launcher/procedure/disk_scratch.h"
#include "tests/support/procedure/scaled_clock.h"
#include "tests/support/procedure/stepping_clock.h"

namespace {

using namespace sonnarius::procedure;
using sonnarius::fixtures::DiskScratch;
using sonnarius::fixtures::ScaledClock;
using sonnarius::fixtures::SteppingClock;

ReadStats seriesOf(const std::vector<std::uint32_t>& reads) {
    ReadStats stats;
    for (const std::uint32_t r : reads) stats.perSecond.push_back({r, r / 64.0, 1.0, 2.0 + r / 1000.0});
    summarizeReadSeries(stats);
    return stats;
}

void writeFile(const std::string& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(bytes, 'x');
}

TEST(ReadSeries, ACollapsingDriveIsToldFromASteadyOne) {
    std::vector<std::uint32_t> collapsing(20, 10000);
    collapsing.resize(60, 1000);
    const ReadStats c = seriesOf(collapsing);
    EXPECT_EQ(c.peakReadsPerSecond, 10000);
    EXPECT_EQ(c.steadyReadsPerSecond, 1000);
    EXPECT_EQ(c.medianReadsPerSecond, 1000);
    EXPECT_TRUE(c.collapsed);
    EXPECT_EQ(c.collapseSecond, 20);
    EXPECT_EQ(c.slowSeconds, 0u);  // below half the median: none, the median is the slow rate
    EXPECT_DOUBLE_EQ(c.maxLatencyMs, 12.0);
    EXPECT_NEAR(c.meanMiBps, (20 * 10000 + 40 * 1000) / 60.0 / 64.0, 1e-9);

    // Five seconds may name a collapse second but are too few to call the drive collapsed.
    const ReadStats shortTest = seriesOf({9000, 9000, 1000, 1000, 1000});
    EXPECT_EQ(shortTest.collapseSecond, 2);
    EXPECT_FALSE(shortTest.collapsed);
    // The later half starts at the fourth second with six samples and with seven.
    EXPECT_EQ(seriesOf({1, 1, 1, 50, 60, 70}).steadyReadsPerSecond, 60);
    EXPECT_EQ(seriesOf({1, 1, 1, 50, 60, 70, 80}).steadyReadsPerSecond, 70);
    // Slow seconds and their longest run.
    const ReadStats dips = seriesOf({1000, 400, 1000, 300, 200, 1000, 1000});
    EXPECT_EQ(dips.slowSeconds, 3u);
    EXPECT_EQ(dips.longestSlowRun, 2u);
    EXPECT_EQ(medianOf({}), 0.0);
    EXPECT_EQ(medianOf({3, 1, 2, 4}), 3.0);  // the upper middle
}

TEST(ReadSeries, LatenciesFallIntoEighthOctaveBuckets) {
    EXPECT_EQ(latencyBucket(0.9), 0);
    EXPECT_EQ(latencyBucket(1.0), 0);
    EXPECT_EQ(latencyBucket(1000.0), 79);
    EXPECT_EQ(latencyBucket(1e12), kLatencyBuckets - 1);
    std::vector<std::uint64_t> buckets(kLatencyBuckets, 0);
    EXPECT_EQ(p99FromHistogram(buckets), 0.0);
    buckets[79] = 99;
    buckets[120] = 1;
    EXPECT_DOUBLE_EQ(p99FromHistogram(buckets), 1.024);
    buckets[120] = 2;
    EXPECT_NEAR(p99FromHistogram(buckets), std::exp2(121.0 / 8.0) / 1000.0, 1e-12);
}

TEST(DiskReadConcurrency, ReadersShareTheSecondCountersOfAFileReadWithDirectIo) {
    DiskScratch scratch;
    const std::string path = scratch.file("data.bin");
    writeFile(path, 8u << 20);
    // Each test second is 64 readings of the clock, nearly all of them the readers', and the
    // readers cannot take it past the progress loop's next interval: every second holds reads and
    // every phase shows its progress, however a loaded machine schedules the threads.
    SteppingClock clock(1.0 / 64);
    std::atomic<bool> cancel{false};
    std::vector<std::string> phases;
    const PhaseProgress progress = [&](const std::string& phase, double) {
        if (phases.empty() || phases.back() != phase) phases.push_back(phase);
    };
    const DiskResult disk = runDiskReadTests(path, 3.0, 2.0, cancel, progress, clock);
    ASSERT_TRUE(disk.error.empty()) << disk.error;
    EXPECT_TRUE(disk.complete);
    EXPECT_EQ(disk.fileBytes, 8u << 20);
    EXPECT_EQ(phases, (std::vector<std::string>{"read-small", "read-large"}));
    for (const ReadStats* s : {&disk.readSmall, &disk.readLarge}) {
        EXPECT_EQ(s->perSecond.size(), s == &disk.readSmall ? 3u : 2u);  // the partial last second is not reported
        for (const ReadSecond& second : s->perSecond) {
            EXPECT_GT(second.reads, 0u);
            EXPECT_DOUBLE_EQ(second.mibPerSecond, second.reads * s->blockKiB / 1024.0);
            EXPECT_GE(second.maxLatencyMs, second.meanLatencyMs);
        }
        EXPECT_GT(s->steadyReadsPerSecond, 0.0);
        EXPECT_GT(s->p99LatencyMs, 0.0);
    }
    EXPECT_EQ(disk.readSmall.threads, 8u);
    EXPECT_EQ(disk.readLarge.blockKiB, 256u);
    EXPECT_EQ(disk.readLarge.threads, 4u);
}

TEST(DiskReadTests, RefusalsComeBeforeAnyReadAndSkipTheLargeTest) {
    DiskScratch scratch;
    ScaledClock clock(20.0);
    std::atomic<bool> cancel{false};
    const std::string small = scratch.file("small.bin");
    writeFile(small, 15 * 16384);
    DiskResult disk = runDiskReadTests(small, 60.0, 20.0, cancel, {}, clock);
    EXPECT_EQ(disk.error, "the test file " + small + " is too small: fewer than 16 blocks of 16 KiB");
    EXPECT_FALSE(disk.complete);
    EXPECT_EQ(disk.readLarge.blockKiB, 16u);  // never filled
    EXPECT_EQ(disk.readLarge.threads, 8u);

    disk = runDiskReadTests(scratch.file("absent.bin"), 60.0, 20.0, cancel, {}, clock);
    EXPECT_EQ(disk.error,
              "cannot find the test file " + scratch.file("absent.bin") + ": system error 2 (No such file or directory)");

    struct statfs info {};
    if (::statfs("/dev/shm", &info) == 0 && static_cast<unsigned long>(info.f_type) == TMPFS_MAGIC) {
        const std::string inMemory = "/dev/shm/procedure-test-" + std::to_string(::getpid());
        writeFile(inMemory, 1u << 20);
        disk = runDiskReadTests(inMemory, 60.0, 20.0, cancel, {}, clock);
        std::filesystem::remove(inMemory);
        EXPECT_EQ(disk.error, "the test file " + inMemory + " lies on a memory file system (tmpfs), not on a drive");
        EXPECT_TRUE(disk.readSmall.perSecond.empty());
    }
}

// A read test the cancel flag breaks off ends without an error and without a figure: the seconds
// it read are no minute's figure.
TEST(DiskReadConcurrency, CancelDuringTheSmallTestEndsWithoutErrorOrFigure) {
    DiskScratch scratch;
    const std::string path = scratch.file("data.bin");
    writeFile(path, 4u << 20);
    // The test's time passes only as its threads read the clock and no further than the progress
    // loop's next interval: the progress loop sees the small test's first twentieth end and
    // cancels before its minute can run out, however a loaded machine schedules the threads (on
    // a scaled steady clock, a progress loop kept off the processor for the test's three real
    // seconds would find it complete).
    SteppingClock clock(1.0 / 64);
    std::atomic<bool> cancel{false};
    const PhaseProgress progress = [&](const std::string&, double fraction) {
        if (fraction > 0.05) cancel = true;
    };
    const DiskResult disk = runDiskReadTests(path, 60.0, 20.0, cancel, progress, clock);
    EXPECT_TRUE(disk.error.empty());
    EXPECT_FALSE(disk.complete);
    EXPECT_TRUE(disk.readLarge.perSecond.empty());
    EXPECT_TRUE(disk.readSmall.perSecond.empty());
}

TEST(WriteTestFile, WritesWholeMebibytesAndLeavesNothingBehindWhenStopped) {
    DiskScratch scratch;
    ScaledClock clock(1.0);
    std::atomic<bool> cancel{false};
    double seconds = -1.0;
    std::string error;
    std::vector<double> fractions;
    const PhaseProgress progress = [&](const std::string& phase, double f) {
        EXPECT_EQ(phase, "write");
        fractions.push_back(f);
    };
    const std::string path = scratch.file("test.snorg");
    ASSERT_TRUE(writeTestFile(path, 3 * 1048576 + 1, cancel, progress, {}, seconds, error, clock)) << error;
    EXPECT_EQ(std::filesystem::file_size(path), 4u * 1048576);
    EXPECT_GT(seconds, 0.0);
    EXPECT_EQ(fractions, std::vector<double>{1.0});

    // An existing file is never replaced: it may be the user's.
    EXPECT_FALSE(writeTestFile(path, 1048576, cancel, progress, {}, seconds, error, clock));
    EXPECT_EQ(error, "cannot create the test file " + path + ": system error 17 (File exists)");
    EXPECT_EQ(std::filesystem::file_size(path), 4u * 1048576);

    cancel = true;
    const std::string stopped = scratch.file("stopped.snorg");
    EXPECT_FALSE(writeTestFile(stopped, 1048576, cancel, progress, {}, seconds, error, clock));
    EXPECT_EQ(error, "cancelled");
    EXPECT_FALSE(std::filesystem::exists(stopped));
}

// The bytes of the test file at `path` so far: it grows under a temporary name of its own beside
// the path and takes the path once whole.
std::uint64_t growingSize(const std::filesystem::path& path) {
    std::error_code ec;
    std::uint64_t bytes = std::filesystem::exists(path, ec) ? std::filesystem::file_size(path, ec) : 0;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec))
        if (sonnarius::platform::isTemporaryNameOf(path, entry.path().filename().string())) bytes += entry.file_size(ec);
    return bytes;
}

// Another program writes beside the test while it writes (the drive it was planned on had room):
// the room is watched while writing, and the test file stops where its rest would leave less than
// the reserve free, saying so and removing what it wrote, so the other program's writes do not fail.
TEST(WriteTestFile, StopsAtTheReserveWhenAnotherProgramFillsTheDrive) {
    DiskScratch scratch;
    ScaledClock clock(1.0);
    std::atomic<bool> cancel{false};
    const std::string path = scratch.file("test.snorg");
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    constexpr std::uint64_t kMiB = 1048576, kGiB = 1024 * kMiB;
    // 2 GiB and 10 MiB free at first; the other program takes 3 MiB between two looks.
    std::uint64_t other = 0;
    int looks = 0;
    const FreeSpaceProbe probe = [&](const std::filesystem::path& at) {
        EXPECT_EQ(at, folder);
        ++looks;
        const std::uint64_t free = 2 * kGiB + 10 * kMiB - growingSize(path) - other;
        other += 3 * kMiB;
        return std::optional<std::uint64_t>(free);
    };
    double seconds = 0.0;
    std::string error;
    EXPECT_FALSE(writeTestFile(path, 8 * kMiB, cancel, {}, watchRoom(folder, 8 * kMiB, 2 * kGiB, "the test file", probe),
                               seconds, error, clock));
    EXPECT_EQ(error, "the test file " + path + " was not finished: not enough free space on " + folder.string() +
                         " for the rest of the test file: 2.0 GiB free, 2.1 GiB needed (0.1 GiB and a reserve of 2.0 "
                         "GiB); what was written is removed");
    EXPECT_EQ(looks, 2) << "stopped at the first look that found too little room, after writing began";
    EXPECT_FALSE(std::filesystem::exists(path));

    // Without the other program the same write fits to its end, asked before each part.
    std::vector<std::uint64_t> asked;
    const sonnarius::pack::RoomWatch alone = [&](std::uint64_t written) {
        asked.push_back(written);
        return roomProblem(folder, 8 * kMiB - written, 2 * kGiB, "the rest of the test file",
                           [&](const std::filesystem::path&) {
                               return std::optional<std::uint64_t>(2 * kGiB + 10 * kMiB - growingSize(path));
                           });
    };
    EXPECT_TRUE(writeTestFile(path, 8 * kMiB, cancel, {}, alone, seconds, error, clock)) << error;
    EXPECT_EQ(asked, (std::vector<std::uint64_t>{0, 4 * kMiB}));
}

}  // namespace
