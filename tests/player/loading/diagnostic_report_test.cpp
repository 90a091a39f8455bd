/*
 * Checks the text of the statistics line, the kernel profile and the ranked lists. The formatters
 * are first fed zeroed or hand-made counters and compared with exact text. The last test installs
 * the hook, stores values in the shared stream and decode counters, and reads them back through
 * appendIoStatistics, the way a caller elsewhere gets the line.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "common/installed.h"
#include "player/loading/diagnostic_report.h"
#include "player/pages/stream_counters.h"
#include "player/samples/snc2_ram_stats.h"

using namespace sonnarius::loading;

// Starts from a string that already has content, to show that the formatter appends. The prefix is
// 7 characters long, hence the substr(7).
TEST(DiagnosticReport, TheStatisticsLineCarriesEveryLabelAlsoWhenNothingHappened) {
    std::string text = "before|";
    formatIoStatistics(text, KernelProfile{}, EngineIoCounters{});
    ASSERT_EQ(text.rfind("before|", 0), 0u);
    const std::string line = text.substr(7);
    // Every label in order, each followed by its value (0 here, tsc/s aside).
    const char* const labels[] = {"wax: read calls 0",
                                  " blocks decoded 0",
                                  " decrypt us 0",
                                  " crypto setup us 0",
                                  " block-cache hits 0",
                                  " misses 0",
                                  " resident MiB 0",
                                  " page reads (compact) 0",
                                  " underruns 0",
                                  " main by persp 0/0/0",
                                  " release by persp 0/0/0",
                                  " pages requested 0",
                                  " loaded 0",
                                  " syncfill pages 0",
                                  " us 0",
                                  " ctr cycles 0",
                                  " tsc/s ",
                                  " slot cycles: kernel cycles 0 slots 0;",
                                  " otherRelease cycles 0 slots 0;",
                                  " held cycles 0 slots 0;",
                                  " pendingCreate cycles 0 slots 0;",
                                  " kernel loop cycles 0",
                                  " lane-frames 0",
                                  " wax failed reads 0",
                                  " snc2 page decodes 0",
                                  " us 0",
                                  " bytes 0",
                                  " snc2 direct decodes 0",
                                  " checked frames 0",
                                  " mismatches 0",
                                  " snc2verify 0",
                                  " snc2 files 0",
                                  " original MiB 0",
                                  " packed MiB 0",
                                  " convert s (sum) 0",
                                  " ctr bytes 0",
                                  " calls 0\n"};
    // Each search starts where the previous label ended. That enforces the order and lets a
    // repeated label such as \" us 0\" match its own place, not the one inside \"decrypt us 0\".
    std::size_t at = 0;
    for (const char* label : labels) {
        const std::size_t found = line.find(label, at);
        ASSERT_NE(found, std::string::npos) << label << " in " << line;
        at = found + std::string(label).size();
    }
    EXPECT_EQ(at, line.size());  // with chunk streaming off the line ends right after " calls 0"
}

// The four columns are kernel, otherRelease, held and pendingCreate, and each is summed over the
// entries of the profile. Entries 0 and 63 are filled: kernel cycles 10 + 5 = 15, pendingCreate
// cycles 40 + 1 = 41.
TEST(DiagnosticReport, KernelProfileSumsTheSlots) {
    KernelProfile profile{};
    profile[0].cycles = {10, 20, 30, 40};
    profile[0].slots = {1, 2, 3, 4};
    profile[63].cycles = {5, 0, 0, 1};
    profile[63].slots = {1, 0, 0, 1};
    EXPECT_EQ(formatKernelProfile(profile),
              " slot cycles: kernel cycles 15 slots 2; otherRelease cycles 20 slots 2; held cycles 30 slots 3;"
              " pendingCreate cycles 41 slots 5;");
}

// Entries are ordered by count, largest first, and equal counts by name, so a comes before b. The
// last argument is the total for the percentages, not the sum of the counts: 10 of 20 is 50 %.
TEST(DiagnosticReport, TopLists) {
    const std::map<std::string, std::uint64_t> counts = {{"b", 5}, {"a", 5}, {"c", 10}, {"d", 1}};
    std::ostringstream limited, all, none;
    printTop(limited, counts, "Top functions", 3, 20);
    EXPECT_EQ(limited.str(), "\nTop functions\n  50 %  c\n  25 %  a\n  25 %  b\n");
    // A limit above the number of entries prints the four there are.
    printTop(all, counts, "Top source lines", 10, 20);
    EXPECT_EQ(all.str(), "\nTop source lines\n  50 %  c\n  25 %  a\n  25 %  b\n  5 %  d\n");
    // A total of 0 prints 0 % on each line where a division would have no result.
    printTop(none, counts, "T", 2, 0);
    EXPECT_EQ(none.str(), "\nT\n  0 %  c\n  0 %  a\n");
}

TEST(DiagnosticReport, TheInstalledHookWritesTheLineFromTheLiveCounters) {
    std::string none = "x";
    sonnarius::base::appendIoStatistics(none);
    EXPECT_EQ(none, "x");  // no hook installed: no statistics

    // Declared before `installed`, so the hook object is destroyed after the installation that
    // refers to it.
    IoStatisticsReport report;
    sonnarius::Installed<sonnarius::base::IoStatisticsHook> installed(report);
    auto& pages = sonnarius::snstream::streamCounters();
    // Different numbers for the different counters, so a label that printed another counter's
    // value would be noticed.
    pages.requests.store(7);
    pages.pageLoads.store(5);
    pages.misses.store(3);
    pages.syncPageReads.store(2);
    // Page decodes and decoded blocks are two counters; the snc2verify= check has its own two.
    auto& snc2 = sonnarius::samples::snc2RamStats();
    // The labels cross the field names: directDecodeCalls is printed as page decodes, and
    // decodedBlocks as direct decodes.
    snc2.directDecodeCalls.store(4);
    snc2.decodedBlocks.store(9);
    snc2.verifiedSamples.store(1024);
    snc2.verifyMismatchBlocks.store(1);
    std::string text;
    sonnarius::base::appendIoStatistics(text);
    // The space after the number is part of the match, so 3 cannot pass for the start of 30.
    for (const char* part : {" underruns 3 ", " pages requested 7 ", " loaded 5 ", " syncfill pages 2 ",
                             " snc2 page decodes 4 ", " snc2 direct decodes 9 ", " checked frames 1024 mismatches 1 "})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
}
