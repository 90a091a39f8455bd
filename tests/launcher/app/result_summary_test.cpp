#include "launcher/app/result_summary.h"

#include <gtest/gtest.h>

namespace {

namespace procedure = sonnarius::procedure;

TEST(ResultSummary, TestsOneToNineWithFigureAndStatus) {
    sonnarius::app::TestRecord record;
    record.lang = 1;
    record.system.coresLogical = 8;
    record.doubledFrames = 512;
    record.result.disk.writeMBps = 812.4;
    record.result.disk.writeSeconds = 10.0;
    procedure::StageRun run;
    run.mode = procedure::kModeAllRam;
    run.workers = 8;
    run.frames = 256;
    run.status = procedure::kStatusMeasured;
    run.measured = true;
    run.value = 12345.6;
    record.result.stages.push_back(run);
    run.workers = 4;
    run.measured = false;
    run.value = 6000.0;
    record.result.stages.push_back(run);
    record.result.holdStatus = procedure::kStatusFailed;
    record.result.holdReason = "engine: Loader stopped";
    const std::string text = sonnarius::app::resultSummary(record);
    EXPECT_EQ(text.substr(0, text.find("  Test 2")),
              "Results\r\n"
              "  Test            Result   Status\r\n"
              "  Test 1             812   measured\r\n");
    EXPECT_NE(text.find("  Test 4           6,000   estimated\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  Test 6          12,346   measured\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  Test 9               \u2013   failed: engine: Loader stopped\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Test 10"), std::string::npos);
}

}  // namespace
