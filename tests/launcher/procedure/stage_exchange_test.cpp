// The launcher's side of a stage: the request text and how the host's files become results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/procedure/stage_exchange.h"

namespace sonnarius::procedure {
namespace {

TEST(StageExchange, RequestHasFiveLinesOrSevenWithManualsAndHeldKeys) {
    StageRequest r;
    r.workers = 4;
    r.frames = 256;
    r.speed = 37.5;
    r.seconds = 20.0;
    // The sequence number is the call's second argument, not a field of the request. The manuals
    // and hold lines are left out while those fields keep their defaults.
    EXPECT_EQ(stageRequestText(r, 3), "seq=3\nworkers=4\nbuffer=256\nspeed=37.5\nseconds=20\n");
    r.manuals = 2;
    r.heldKeys = 30;
    r.speed = 1234567.0;
    // The speed is written with six significant digits, so 1234567 goes out as 1.23457e+06 and the
    // text carries 1234570.
    EXPECT_EQ(stageRequestText(r, 1), "seq=1\nworkers=4\nbuffer=256\nspeed=1.23457e+06\nseconds=20\nmanuals=2\nhold=30\n");
}

TEST(StageExchange, DeadlineIsThreeTimesTheStagePlusThreeMinutesCut) {
    // 3 × 0.5 + 180 = 181.5 is cut to 181, not rounded up; 3 × 20 + 180 gives exactly 240.
    EXPECT_EQ(stageDeadlineSeconds(0.5), 181);
    EXPECT_EQ(stageDeadlineSeconds(20.0), 240);
}

// A word where the number belongs is refused by the answer's file and line.
TEST(StageExchange, PassesOnlyForTheNumberOne) {
    struct Case {
        const char* text;
        bool pass;
        const char* refused;
    };
    // Only text that is no number is refused, with the line its key stands on, here 2. A readable
    // number other than 1, or no pass key at all, just leaves pass false with nothing refused.
    for (const Case c : {Case{"pass=1\n", true, ""}, Case{"pass=1.0\n", true, ""},
                         Case{"seq=1\npass=true\n", false, "result-1.txt:2: pass holds no number: \"true\""},
                         Case{"pass=2\n", false, ""}, Case{"reason=x\n", false, ""}}) {
        StageResult r;
        HostAnswer answer(c.text, "result-1.txt");
        parseStageResult("", answer, r, nullptr);
        EXPECT_EQ(r.pass, c.pass) << c.text;
        EXPECT_EQ(answer.refused(), c.refused) << c.text;
    }
}

TEST(StageExchange, ReadsLoadWindowsAfterTheHeaderAndSkipsBadRows) {
    StageResult r;
    HostAnswer answer("max_stereo=42\n", "result-1.txt");
    // The first line looks like data but is dropped as the header. The blank line, the word and
    // the row with a non-numeric load are skipped, while the carriage return in the last row does
    // no harm. Loads come in thousandths, so 500 becomes 0.5; the second column is the voices.
    parseStageResult("500,1\n500,12\n\nnoise\nx,3\n250,30\r\n", answer, r, nullptr);
    ASSERT_EQ(r.windows.size(), 2u);  // the first line is always the header
    EXPECT_EQ(r.windows[0].voices, 12.0);
    EXPECT_EQ(r.windows[0].load, 0.5);
    EXPECT_EQ(r.windows[1].voices, 30.0);
    EXPECT_EQ(r.maxStereo, 42.0);
}

// The answer counts its windows: a table short of them (rows lost or garbled) moved the run's load
// and voices without a word; it is refused by the answer's line, naming the table.
TEST(StageExchange, AWindowsTableShortOfTheAnswersCountIsRefused) {
    struct Case {
        const char* answer;
        const char* table;
        const char* refused;
    };
    // The count is compared with the rows that could be read, not with the lines in the table: in
    // the fourth case x,3 is dropped, leaving 2 of 3. The header h is not counted, an empty table
    // satisfies windows=0, and an answer without the windows key is not checked.
    for (const Case c :
         {Case{"seq=3\nwindows=2\n", "h\n500,12\n250,30\n", ""},
          Case{"seq=3\nwindows=0\n", "", ""},
          Case{"seq=3\npass=0\n", "", ""},
          Case{"seq=3\nwindows=3\n", "h\n500,12\nx,3\n250,30\n",
               "result-3.txt:2: windows=3, but windows-3.csv holds 2 readable rows"},
          Case{"seq=3\nwindows=1\n", "", "result-3.txt:2: windows=1, but windows-3.csv holds 0 readable rows"}}) {
        StageResult r;
        HostAnswer answer(c.answer, "result-3.txt");
        parseStageResult(c.table, answer, r, nullptr, "windows-3.csv");
        EXPECT_EQ(answer.refused(), c.refused) << c.answer << c.table;
    }
}

TEST(StageExchange, ReadsTheSlotsInUseAndTheVoicesStolenOrRefused) {
    StageResult r;
    // Stolen and rejected voices are summed, 12 + 3 = 15; the main miss in the same answer must
    // not enter that sum.
    HostAnswer answer("pass=0\nmax_stereo=2048\nmax_pipes=2048\nd_stolen=12\nd_rejected=3\nd_main_misses=1\n", "r");
    parseStageResult("", answer, r, nullptr);
    EXPECT_EQ(r.maxSlots, 2048u);
    EXPECT_EQ(r.stolenOrRefused, 15u);
    StageResult none;
    // A negative count becomes 0 instead of wrapping round to a huge unsigned value.
    HostAnswer negative("pass=1\nmax_pipes=-4\n", "r");
    parseStageResult("", negative, none, nullptr);
    EXPECT_EQ(none.maxSlots, 0u);
    EXPECT_EQ(none.stolenOrRefused, 0u);
}

TEST(StageExchange, FillsStreamingFiguresFromTheResultKeys) {
    StageResult r;
    StreamStats s;
    // With seconds=0 the divisor is held at 0.1, so 30 loads give 300 per second. The voices are
    // the mean of the window rows, (10 + 30) / 2 = 20, and 3.9 misses are cut to 3. The load time
    // is a total in microseconds: 6000 / 30 = 200 µs, or 0.2 ms.
    HostAnswer answer("seconds=0\nd_info_stream_loads=30\nd_main_misses=3.9\nd_release_misses=1\nd_info_stream_load_us=6000\n",
                      "r");
    parseStageResult("h\n500,10\n500,30\n", answer, r, &s);
    EXPECT_EQ(s.loadsPerSecond, 300.0);  // a divisor of at least 0.1 s
    EXPECT_EQ(s.meanVoices, 20.0);
    EXPECT_EQ(s.mainMisses, 3u);
    EXPECT_EQ(s.releaseMisses, 1u);
    EXPECT_DOUBLE_EQ(s.meanLoadMs, 0.2);
    StreamStats none;
    // No loads must give a mean of 0 rather than a division by zero, even though a load time is
    // present; an empty table likewise gives 0 mean voices.
    HostAnswer noLoads("d_info_stream_loads=0\nd_info_stream_load_us=6000\n", "r");
    parseStageResult("", noLoads, r, &none);
    EXPECT_EQ(none.meanLoadMs, 0.0);
    EXPECT_EQ(none.meanVoices, 0.0);
}

TEST(StageExchange, TraceLoadsAreIncreasesOfTheStagesOwnSecondRows) {
    const std::string fields = ",0,0,0,0,0,0,0,0,0,0,0,0,";
    // The last column is a running total. For stage 3 the usable rows read 100, 160, 150 and 150,
    // giving 100 (counted from 0), 60, then 0 for the fall, which is not allowed to go negative,
    // and 0 for no change. The rows of stage 12, of kind "over", one column short or ending in x
    // add no entry.
    const std::string trace = "sec,3,1" + fields + "100\r\n" + "sec,12,1" + fields + "999\n" + "over,3,1" + fields +
                              "5\n" + "sec,3,2" + fields + "160\n" + "sec,3,3,0,0,0,0,0,0,0,0,0,0,0,0,150\n" +
                              "sec,3,4,0,0,0,0,0,0,0,0,0,0,0,999\n" + "sec,3,5" + fields + "x\n" + "sec,3,6" + fields +
                              "150\n";
    EXPECT_EQ(parseTraceLoads(trace, 3), (std::vector<std::int32_t>{100, 60, 0, 0}));
    // Stage 1 must match the whole field: the row of stage 12 starts with the same digit and still
    // gives nothing.
    EXPECT_EQ(parseTraceLoads(trace, 1), std::vector<std::int32_t>{});
}

}  // namespace
}  // namespace sonnarius::procedure
