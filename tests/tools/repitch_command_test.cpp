/*
 * Runs sntool's repitch command and checks its exit code and printed text. A finished measurement
 * exits with 0, even when the tone lies above the cutoff, and so does --help. Refused arguments
 * exit with 2 and have to bring up the usage text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/sntool_runner.h"

using sonnarius::fixtures::sntool;

TEST(RepitchCommand, PrintsTheErrorAndTimeOfBothForms) {
    const auto run = sntool({"repitch", "--step", "1.5", "--tone", "1000"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    // A step of 1.5 is 1200 * log2(1.5), about 702 cents, yet the table expected is the one
    // labelled 800.
    EXPECT_NE(run.out.find("step 1.5: table 11 (800 cents)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("sse   max error"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ns per stereo frame"), std::string::npos) << run.out;
    // A tone well inside the passband comes out within -60 dB of the analytic sine.
    const std::size_t at = run.out.find("sse   max error ");
    // Has to stop the test here: npos + 16 would wrap to 15 and the number would be parsed from
    // unrelated text.
    ASSERT_NE(at, std::string::npos);
    // The label searched for is 16 characters long, so the number begins at at + 16; stod ends at
    // the first character that cannot belong to it.
    EXPECT_LT(std::stod(run.out.substr(at + 16)), 1e-3) << run.out;
}

TEST(RepitchCommand, SaysWhenTheToneLiesAboveTheCutoff) {
    const auto run = sntool({"repitch", "--step", "3", "--tone", "12000"});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("above the cutoff"), std::string::npos) << run.out;
}

TEST(RepitchCommand, RefusesMalformedValuesWithItsUsage) {
    // In turn: no --step, no --tone, a step that is no number, a zero step, a tone too high, a
    // surplus argument.
    const std::vector<std::vector<std::string>> malformed = {{"repitch", "--tone", "1000"},
                                                             {"repitch", "--step", "1"},
                                                             {"repitch", "--step", "abc", "--tone", "1000"},
                                                             {"repitch", "--step", "0", "--tone", "1000"},
                                                             {"repitch", "--step", "1", "--tone", "30000"},
                                                             {"repitch", "--step", "1", "--tone", "100", "extra"}};
    for (const std::vector<std::string>& args : malformed) {
        const auto run = sntool(args, true);
        EXPECT_EQ(run.exitCode, 2) << ::testing::PrintToString(args);
        EXPECT_NE(run.out.find("usage: sntool repitch"), std::string::npos)
            << ::testing::PrintToString(args) << ": " << run.out;
    }
    const auto help = sntool({"repitch", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: sntool repitch --step S --tone HZ"), std::string::npos);
}
