#include <gtest/gtest.h>

#include "tests/tools/sntool_runner.h"

using sonnarius::fixtures::sntool;

namespace {

bool hasLine(const std::string& out, const std::string& line) {
    return out.find("\n" + line + "\n") != std::string::npos || out.rfind(line + "\n", 0) == 0;
}

TEST(OptionsCommand, PrintsTheRunOptionsAsThePlayerReadsThem) {
    const auto run = sntool(
        "options root 3 asio 0 midionly 1 mainram cache=300 fadeat=-5 poly=10000 poolslots=512 "
        "pitchcents=nan 'fullram=1 ' couplingrestartcents=1200 organjson=o.json");
    ASSERT_EQ(run.exitCode, 0);
    for (const char* line :
         {"sampleRoot=root", "midiDeviceIndex=3", "asio=1", "midiOnly=1", "streamMain=0", "cacheMiB=300",
          "fadeAtPercent=99", "polyLimit=1536", "poolSlots=512", "pitchCents=nan", "fullRam=0",
          "couplingRestartRatio=1", "organJson=o.json", "renderWorkers=1", "dspMode=3", "sampleKey="})
        EXPECT_TRUE(hasLine(run.out, line)) << line << "\n" << run.out;
    // The two run values close the list.
    EXPECT_NE(run.out.find("renderWorkers=1\ndspMode=3\n"), std::string::npos);
}

TEST(OptionsCommand, AMalformedKeyIsRefusedAndNeverPrinted) {
    const auto bad = sntool("options r 0 mme 0 play 1 x samplekey=12ab", true);
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.out, "Invalid WAX samplekey: 64 hexadecimal digits required\n");
    const std::string key(64, 'f');
    const auto good = sntool("options r 0 mme 0 play 1 x samplekey=" + key);
    EXPECT_EQ(good.exitCode, 0);
    EXPECT_TRUE(hasLine(good.out, "sampleKey=given"));
    EXPECT_EQ(good.out.find(key), std::string::npos);
}

}  // namespace
