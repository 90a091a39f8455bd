/*
 * Compares the profile report's text character by character. The counters' appendix is checked on
 * its own first, and the file tests then rely on it, expecting the profiler's text followed by
 * what profileAppendix returns for the same counters. The I/O statistics and the list of failed
 * outputs are not passed as arguments: each test installs its own object for its scope, and the
 * code under test finds it there.
 */
#include "player/measure/profile_report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/installed.h"
#include "platform/output_failures.h"
#include "player/base/io_statistics_hook.h"
#include "tests/support/common/temp_folder.h"

namespace sonnarius::measure {
namespace {

using engine::render::SampleJobCounters;
using engine::render::TailRefusal;

struct FixedStatistics final : base::IoStatisticsHook {
    void appendIoStatistics(std::string& text) const override { text += "wax: read calls 12 calls 0\n"; }
};

// Binary mode keeps line feeds as written, so the comparisons are byte for byte. A file that
// cannot be opened reads as empty text.
std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every counter at its own value, so a counter printed in the wrong place shows.
std::unique_ptr<SampleJobCounters> numberedCounters() {
    auto c = std::make_unique<SampleJobCounters>();
    c->verifyFrames = 4096;
    c->verifyMismatches = 3;
    c->slotBlocks = 500;
    c->releaseSlotBlocks = 120;
    // Gives 40, 30, 20 and 10 for i = 0 to 3, in the order of the -60, -80, -100 and -120 dB
    // labels.
    for (std::size_t i = 0; i < 4; ++i) c->quietSlotBlocks[i] = 40 - 10 * i;
    c->culled = 7;
    for (std::size_t i = 0; i < c->kernelReasons.size(); ++i) c->kernelReasons[i] = 100 + i;
    // The enumerator is the index into the array. The three refusals not set here stay 0 and must
    // still be printed, so the list reads 11,12,0,13,0,0 before kernelSlots closes it as "ran".
    c->kernelRefusals[static_cast<std::size_t>(TailRefusal::NotReady)] = 11;
    c->kernelRefusals[static_cast<std::size_t>(TailRefusal::RangeCompact)] = 12;
    c->kernelRefusals[static_cast<std::size_t>(TailRefusal::Remaining)] = 13;
    c->kernelSlots = 900;
    return c;
}

TEST(ProfileReport, TheAppendixPrintsEachCounterUnderItsLabelThenTheIoStatistics) {
    const auto counters = numberedCounters();
    const std::string head =
        "\nblock decode verification: 4096 frames compared, 3 mismatches\n"
        "slot-blocks 500 release 120 quiet(-60 dB) 40 (-80 dB) 30 (-100 dB) 20 (-120 dB) 10 culled 7"
        " kernel reasons [notReleasing,inCrossfade,pitchNot1,noPair,noMod,notFrozen,filterMask,eqActive,other,ok]:"
        "100,101,102,103,104,105,106,107,108,109"
        " block reasons [notReady,range/compact,pageCross,remaining,unpublished,protectedPage,ran]:11,12,0,13,0,0,900\n";
    // Without an installed statistics report the appendix ends with its own line feed alone.
    EXPECT_EQ(profileAppendix(*counters), head + "\n");
    // Declared before its installer, so it is destroyed after it.
    FixedStatistics statistics;
    Installed<base::IoStatisticsHook> installed(statistics);
    // The first line feed belongs to the statistics line, the second is the appendix's own.
    EXPECT_EQ(profileAppendix(*counters), head + "wax: read calls 12 calls 0\n\n");
}

TEST(ProfileReport, TheFileHoldsTheProfilerTextThenTheAppendixAndAFailureNamesTheFile) {
    fixtures::TempFolder folder;
    const auto counters = std::make_unique<SampleJobCounters>();
    const std::filesystem::path file = folder / "profile.txt";
    // The temporary stream closes at the end of this statement, so the old text is on disk before
    // the report replaces it.
    std::ofstream(file) << "an older report that is replaced as a whole";
    ASSERT_EQ(writeProfileReport(file, {"Top functions\n  50 %  mix\n", ""}, *counters), "");
    const std::string text = readAll(file);
    EXPECT_EQ(text, "Top functions\n  50 %  mix\n" + profileAppendix(*counters));
    EXPECT_NE(text.find("block decode verification: 0 frames compared, 0 mismatches\n"), std::string::npos);

    const std::filesystem::path missing = folder / "no" / "profile.txt";
    const std::string error = writeProfileReport(missing, {}, *counters);
    // rfind from position 0 tests the beginning only; the system's reason after the colon is left
    // open.
    EXPECT_EQ(error.rfind("Cannot write the profile report " + missing.string() + ": ", 0), 0u) << error;
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// A profile whose sampler lost samples is written with what it has and is an incomplete output of
// the run: said at once, named in the run's last lines, and the run ends with exit code 1. One
// that lost none fails nothing.
TEST(ProfileReport, AProfileThatLacksSamplesIsWrittenAndFailsTheRun) {
    fixtures::TempFolder folder;
    const auto counters = std::make_unique<SampleJobCounters>();
    const std::filesystem::path file = folder / "profile.txt";
    std::vector<std::string> said;
    platform::OutputFailures failures([&said](const std::string& line) { said.push_back(line); });
    Installed<platform::OutputFailures> installed(failures);
    ASSERT_EQ(writeProfileReport(file, {"=== render worker threads: 9 samples ===\n", ""}, *counters), "");
    EXPECT_FALSE(failures.any());

    // 9 samples kept and 3 lost make 12 taken, and 3 / 12 is 25.0 %.
    const std::string lacks = "it lacks 3 of the 12 samples taken (25.0 %): the profiler's sampler thread did not "
                              "empty the threads' rings in time";
    ASSERT_EQ(writeProfileReport(file, {"=== render worker threads: 9 samples ===\n", lacks}, *counters), "");
    EXPECT_EQ(readAll(file).rfind("=== render worker threads: 9 samples ===\n", 0), 0u);
    const std::string output = "profile report " + file.string();
    // Comparing the whole vector also proves that the complete report before it said nothing and
    // that the loss is said once.
    EXPECT_EQ(said, std::vector<std::string>{"not written: " + output + ": " + lacks});
    EXPECT_EQ(failures.lines(), std::vector<std::string>{output + ": " + lacks});
    EXPECT_EQ(failures.exitCode(0), 1);
}

}  // namespace
}  // namespace sonnarius::measure
