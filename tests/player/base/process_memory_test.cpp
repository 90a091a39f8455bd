/*
 * Checks how a process's memory figures are read from its status and smaps_rollup files and how
 * samples of them are kept. The readers take a folder, so fixture trees can stand in for a live
 * process; readProcessMemory called without one reads this process. ProcessMemoryFigures keeps two
 * pairs: the last recorded sample, which may fall, and the peaks, which only rise. One test
 * applies samples from several threads at once, so the peaks must survive racing updates.
 */
#include "player/base/process_memory_figures.h"
#include "player/base/process_memory_sampling.h"

#include "tests/support/base/scoped_process_services.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/platform/scoped_platform_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace sonnarius;
using namespace sonnarius::base;

namespace {

// The resident size is 204800 KiB. RssAnon plus VmSwap, 102400 + 1024 = 103424 KiB, is the private
// figure when the rollup gives none.
const char* const kStatus =
    "Name:\tsonnarius\n"
    "VmPeak:\t  900000 kB\n"
    "VmHWM:\t  300000 kB\n"
    "VmRSS:\t  204800 kB\n"
    "RssAnon:\t  102400 kB\n"
    "RssFile:\t  102400 kB\n"
    "VmSwap:\t    1024 kB\n"
    "Threads:\t12\n";

// Private_Clean + Private_Dirty + Swap = 4096 + 100000 + 2048 = 106144 KiB, which is preferred to
// the 103424 KiB from the status file.
const char* const kRollup =
    "55d0c0000000-7ffd00000000 ---p 00000000 00:00 0                          [rollup]\n"
    "Rss:              204800 kB\n"
    "Private_Clean:      4096 kB\n"
    "Private_Dirty:    100000 kB\n"
    "Swap:               2048 kB\n";

}  // namespace

TEST(ProcessMemory, ReadsFixtureTrees) {
    struct Case {
        const char* name;
        const char* status;                                               // null: missing
        const char* rollup;                                               // null: missing
        std::optional<std::pair<std::uint64_t, std::uint64_t>> expected;  // KiB
    };
    const Case cases[] = {
        {"status and rollup", kStatus, kRollup, std::pair<std::uint64_t, std::uint64_t>{204800, 106144}},
        {"older kernel without rollup", kStatus, nullptr, std::pair<std::uint64_t, std::uint64_t>{204800, 103424}},
        {"rollup without the private lines", kStatus, "Rss: 5 kB\n",
         std::pair<std::uint64_t, std::uint64_t>{204800, 103424}},
        {"no resident size", "Name:\tx\nRssAnon:\t5 kB\n", kRollup, std::nullopt},
        {"damaged resident size", "VmRSS:\tlots kB\n", kRollup, std::nullopt},
        {"no status", nullptr, kRollup, std::nullopt},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case, so that a file one case leaves out is not found from the
        // case before.
        fixtures::TempFolder proc;
        if (c.status) fixtures::writeWholeFile(proc / "status", c.status);
        if (c.rollup) fixtures::writeWholeFile(proc / "smaps_rollup", c.rollup);
        const auto reading = platform::readProcessMemory(proc.path());
        ASSERT_EQ(reading.has_value(), c.expected.has_value()) << c.name;
        // The resident-only reader agrees without reading smaps_rollup.
        const auto resident = platform::readResidentSetBytes(proc.path());
        ASSERT_EQ(resident.has_value(), c.expected.has_value()) << c.name;
        if (resident) {
            EXPECT_EQ(*resident, c.expected->first * 1024) << c.name;
        }
        // The processor sampler's cheap private figure: the anonymous and swapped bytes alone.
        const auto anonymous = platform::readAnonymousBytes(proc.path());
        // Both lines are needed: the case with RssAnon but no VmSwap gives no figure rather than a
        // partial sum.
        if (c.status != nullptr && std::strstr(c.status, "RssAnon") != nullptr && std::strstr(c.status, "VmSwap")) {
            ASSERT_TRUE(anonymous.has_value()) << c.name;
            EXPECT_EQ(*anonymous, 103424u * 1024) << c.name;
        } else {
            EXPECT_FALSE(anonymous.has_value()) << c.name;
        }
        if (!reading) continue;
        EXPECT_EQ(reading->workingSetBytes, c.expected->first * 1024) << c.name;
        EXPECT_EQ(reading->privateBytes, c.expected->second * 1024) << c.name;
    }
}

TEST(ProcessMemory, LiveReadingFollowsAnAllocation) {
    const auto before = platform::readProcessMemory();
    ASSERT_TRUE(before.has_value());
    EXPECT_GT(before->workingSetBytes, 0u);
    EXPECT_GT(before->privateBytes, 0u);

    constexpr std::size_t kBytes = 64u << 20;
    std::unique_ptr<char[]> block(new char[kBytes]);
    // new char[] leaves the block unwritten; filling it makes its pages resident and private,
    // which the next reading counts.
    std::memset(block.get(), 0x5A, kBytes);
    const auto after = platform::readProcessMemory();
    ASSERT_TRUE(after.has_value());
    // Half of the 64 MiB is enough, which leaves 32 MiB for other memory the process gives back
    // between the readings.
    EXPECT_GE(after->workingSetBytes, before->workingSetBytes + kBytes / 2);
    EXPECT_GE(after->privateBytes, before->privateBytes + kBytes / 2);
    EXPECT_EQ(block[kBytes - 1], 0x5A);
}

TEST(ProcessMemoryFigures, RecordsOnlyWithTheFlagAndNeverLowersPeaks) {
    struct Step {
        std::uint64_t workingSet, privateBytes;
        bool record;
        std::uint64_t recordedWs, recordedPriv, peakWs, peakPriv;
    };
    // The second step records 80 while the peak stays at 100; the third raises the working-set
    // peak to 300 without the flag, so the recorded 80 stays.
    const Step steps[] = {
        {100, 50, false, 0, 0, 100, 50},
        {80, 60, true, 80, 60, 100, 60},
        {300, 10, false, 80, 60, 300, 60},
        {5, 5, true, 5, 5, 300, 60},
        // Above 2^63: peaks compare unsigned.
        {1ull << 63, 1, false, 5, 5, 1ull << 63, 60},
    };
    base::ProcessMemoryFigures figures;
    for (const Step& s : steps) {
        figures.apply({s.workingSet, s.privateBytes}, s.record);
        EXPECT_EQ(figures.recordedWorkingSet(), s.recordedWs);
        EXPECT_EQ(figures.recordedPrivateBytes(), s.recordedPriv);
        EXPECT_EQ(figures.peakWorkingSet(), s.peakWs);
        EXPECT_EQ(figures.peakPrivateBytes(), s.peakPriv);
    }
}

TEST(ProcessMemoryFiguresConcurrency, SamplesKeepTheLargestPeak) {
    base::ProcessMemoryFigures figures;
    std::vector<std::thread> threads;
    for (std::uint64_t t = 0; t < 8; ++t) {
        threads.emplace_back([&figures, t] {
            // Thread t's values leave remainder t modulo 8, so no two threads share one. The
            // working set climbs while the private bytes fall, so one peak is raised all along and
            // the other must outlast the smaller samples after it.
            for (std::uint64_t i = 0; i < 20000; ++i) figures.apply({i * 8 + t, (20000 - i) * 8 + t}, false);
        });
    }
    for (auto& th : threads) th.join();
    // The largest values come from thread 7: 19999 * 8 + 7 = 159999 at its last step, 20000 * 8 +
    // 7 = 160007 at its first.
    EXPECT_EQ(figures.peakWorkingSet(), 19999u * 8 + 7);
    EXPECT_EQ(figures.peakPrivateBytes(), 20000u * 8 + 7);
}

TEST(ProcessMemoryFigures, ProcessSampleRecordsThisProcess) {
    fixtures::ScopedPlatformServices platform;
    fixtures::ScopedProcessServices services;
    base::sampleProcessMemory(true);
    const base::ProcessMemoryFigures& figures = base::processMemoryFigures();
    EXPECT_GT(figures.recordedWorkingSet(), 0u);
    EXPECT_GE(figures.peakWorkingSet(), figures.recordedWorkingSet());
    EXPECT_GE(figures.peakPrivateBytes(), figures.recordedPrivateBytes());
}
