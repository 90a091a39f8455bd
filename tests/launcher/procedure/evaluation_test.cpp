#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "launcher/procedure/evaluation.h"
#include "launcher/procedure/test_numbering.h"

namespace {

using namespace sonnarius::procedure;

SearchPoint point(double speed, double voices, bool pass, std::vector<LoadWindow> windows) {
    return SearchPoint{speed, voices, std::move(windows), pass};
}

TEST(LinearFit, NeedsThreeWindowsOnMoreThanOneVoiceCount) {
    EXPECT_FALSE(linearFit({{100, 0.2}, {200, 0.3}}).valid);
    const LinearFit flat = linearFit({{100, 0.2}, {100, 0.3}, {100, 0.4}});
    EXPECT_FALSE(flat.valid);
    EXPECT_EQ(flat.count, 3u);
    // Windows without voices are left out; a falling load is no model either.
    EXPECT_FALSE(linearFit({{0, 0.9}, {100, 0.2}, {200, 0.3}}).valid);
    const LinearFit falling = linearFit({{100, 0.5}, {200, 0.4}, {300, 0.3}});
    EXPECT_FALSE(falling.valid);
    EXPECT_LT(falling.slope, 0.0);
    const LinearFit fit = linearFit({{100, 0.17}, {200, 0.27}, {300, 0.37}, {400, 0.50}});
    ASSERT_TRUE(fit.valid);
    EXPECT_NEAR(fit.slope, 0.00109, 1e-12);
    EXPECT_NEAR(fit.intercept, 0.055, 1e-12);
    EXPECT_GT(fit.residualP95, 0.0);
    EXPECT_GT(fit.r2, 0.99);
}

TEST(NextSpeed, OneLoadedRunMayOnlyTripleTheSpeed) {
    SearchState state;
    state.points.push_back(point(10, 1000, true, {{800, 0.2}, {1000, 0.2}}));
    // Mean load 0.2 at 900 mean voices: base 0.07, 0.13 / 900 per voice, 0.6 needs 4,154 voices = 46 speed.
    EXPECT_DOUBLE_EQ(nextSpeed(state, 0.6, 10.0), 30.0);
    // Below 0.15 mean load the reach is twentyfold.
    state.points[0].windows = {{800, 0.1}, {1000, 0.1}};
    EXPECT_GT(nextSpeed(state, 0.6, 10.0), 30.0);
    EXPECT_DOUBLE_EQ(nextSpeed(SearchState{}, 0.6, 10.0), 10.0);
}

TEST(FinalEstimate, NeverBelowTheBestPassingRunAndBoundedByFailingOnes) {
    SearchState state;
    // Noisy loads whose fit predicts a limit far below the voices a run passed with.
    state.points.push_back(point(10, 1000, true, {{500, 0.5}, {700, 0.9}, {1000, 0.95}}));
    state.points.push_back(point(20, 2000, true, {{1500, 0.96}, {1800, 0.97}, {2000, 0.98}}));
    LimitEstimate est = finalEstimate(state);
    ASSERT_TRUE(est.valid);
    EXPECT_GE(est.voices, 2000.0);
    // A failing run at 2,400 voices whose worst window reached 1.2 of the period bounds the limit
    // below it, never below the best pass.
    state.points.push_back(point(30, 2400, false, {{2000, 0.9}, {2400, 1.2}, {2200, 1.0}}));
    est = finalEstimate(state);
    EXPECT_GE(est.voices, 2000.0);
    EXPECT_LT(est.voices, 2400.0);
    EXPECT_FALSE(est.lastPassed);
    EXPECT_FALSE(finalEstimate(SearchState{}).valid);
}

TEST(Bracket, HighestPassAndLowestFail) {
    const Bracket b = bracket({point(10, 1000, true, {}), point(30, 3000, false, {}), point(20, 2000, true, {}),
                               point(25, 2600, false, {}), point(5, 0, false, {})});
    EXPECT_EQ(b.passVoices, 2000.0);
    EXPECT_EQ(b.passSpeed, 20.0);
    EXPECT_EQ(b.failVoices, 2600.0);
    EXPECT_EQ(b.failSpeed, 25.0);
}

TEST(ScalingFit, FitsTheSerialFractionAndFindsTheKnee) {
    const ScalingFit fit = scalingFit({{4, 1200}, {6, 1500}, {8, 1600}}, 8);
    ASSERT_TRUE(fit.valid);
    EXPECT_NEAR(fit.serialFraction, 0.189, 0.001);
    EXPECT_NEAR(fit.singleWorkerValue, 473, 1);
    EXPECT_NEAR(scalingValue(fit, 8), 1631, 1);
    EXPECT_EQ(fit.kneeWorkers, 7u);
    // Fewer than two pairs fit nothing.
    EXPECT_EQ(scalingFit({}, 8).kneeWorkers, 1u);
    const ScalingFit one = scalingFit({{6, 1500}}, 8);
    EXPECT_FALSE(one.valid);
    EXPECT_EQ(one.kneeWorkers, 6u);
    // Values that fall with more workers give no valid model; the knee is the most workers.
    const ScalingFit falling = scalingFit({{2, 2000}, {4, 1000}}, 4);
    EXPECT_FALSE(falling.valid);
    EXPECT_EQ(falling.kneeWorkers, 4u);
}

TEST(TestNumbering, WorkerRatiosGoToTheNearestShareWithTiesUpwards) {
    struct Case {
        std::uint32_t workers, reference;
        std::int32_t test;
    };
    const Case cases[] = {{3, 4, 5}, {13, 20, 5}, {9, 10, 6}, {4, 8, 4}, {6, 8, 5},
                          {8, 8, 6}, {2, 0, 6},   {0, 0, 6},  {0, 8, 4}, {16, 8, 6}};
    for (const Case& c : cases)
        EXPECT_EQ(testForWorkerRatio(c.workers, c.reference), c.test) << c.workers << "/" << c.reference;
}

// Searches are numbered against the most workers the plan tests: the same as the processor count
// up to the plan's limit, and beyond it (or under a plan held to fewer workers) the only way the
// three searches keep tests 4, 5 and 6 apart.
TEST(TestNumbering, SearchesAreNumberedAgainstTheMostPlannedWorkers) {
    struct Case {
        std::uint32_t logical;
        std::vector<std::uint32_t> planned;
        std::vector<std::int32_t> tests;
    };
    const Case cases[] = {
        {8, {4, 6, 8}, {4, 5, 6}},
        {128, {32, 51, 64}, {4, 5, 6}},  // beyond the plan's 64 workers
        {8, {2, 3, 4}, {4, 5, 6}},       // a plan held to 4 workers
        {2, {1, 2}, {4, 6}},
        {6, {}, {}},
    };
    for (const Case& c : cases) {
        const std::uint32_t reference = numberingReference(c.logical, c.planned);
        EXPECT_EQ(reference, c.planned.empty() ? c.logical : c.planned.back()) << c.logical;
        std::vector<std::int32_t> tests;
        for (const std::uint32_t workers : c.planned)
            tests.push_back(testForRun(kModeAllRam, kQualityA, workers, 256, 512, reference));
        EXPECT_EQ(tests, c.tests) << c.logical;
    }
}

TEST(TestNumbering, RunsAndProgressMapToTheirTests) {
    EXPECT_EQ(testForRun(kModeStreaming, kQualityB, 8, 256, 512, 8), 8);
    EXPECT_EQ(testForRun(kModeHold, kQualityA, 8, 256, 512, 8), 9);
    EXPECT_EQ(testForRun(kModeAllRam, kQualityB, 8, 256, 512, 8), 0);
    EXPECT_EQ(testForRun("other", kQualityA, 8, 256, 512, 8), 0);
    EXPECT_EQ(testForRun(kModeAllRam, kQualityA, 4, 512, 512, 8), 7);
    EXPECT_EQ(testForRun(kModeAllRam, kQualityA, 4, 512, 0, 8), 4);

    TestPlan plan;
    plan.workerCounts = {6, 10, 12};
    struct Case {
        std::int32_t stage;
        const char* mode;
        std::uint32_t workers, frames;
        std::int32_t test;
    };
    const Case cases[] = {{kStageWriting, "", 0, 0, 1},
                          {kStageReadSmall, "", 0, 0, 2},
                          {kStageReadLarge, "", 0, 0, 3},
                          {kStageLoading, kModeStreaming, 0, 0, 8},
                          {kStageLoading, kModeHold, 0, 0, 9},
                          {kStageLoading, kModeAllRam, 0, 0, 4},
                          {kStageSearch, kModeAllRam, 10, 256, 5},
                          {kStageConfirm, kModeAllRam, 6, 512, 7},
                          {kStageStreaming, kModeStreaming, 6, 256, 8},
                          {kStageHold, kModeHold, 6, 256, 9},
                          {kStageFinished, "", 0, 0, 9},
                          {42, "", 0, 0, 0}};
    for (const Case& c : cases) {
        EngineProgress p;
        p.stage = c.stage;
        p.mode = c.mode;
        p.quality = kQualityA;
        p.workers = c.workers;
        p.frames = c.frames;
        EXPECT_EQ(testForProgress(p, plan, 12), c.test) << c.stage << " " << c.mode;
    }
    const std::int32_t positions[][2] = {{1, 1}, {4, 2}, {5, 3}, {6, 4}, {7, 5},  {9, 6},
                                         {2, 7}, {3, 8}, {8, 9}, {0, 1}, {10, 9}, {-3, 1}};
    for (const auto& [test, position] : positions) EXPECT_EQ(testRunningPosition(test), position) << test;
}

// The running page and sntool's progress name a test by its place in the order the tests run and
// by its number as the report gives it, where the window once said only "Test 2 of 9" of what the
// report calls test 4. Before anything is written, while another test holds the drive: for whom
// and how long.
TEST(TestNumbering, TheRunningHeadlineNamesTheTestAsTheReportNumbersIt) {
    TestPlan plan;
    plan.workerCounts = {4, 6, 8};
    struct Case {
        std::int32_t stage;
        const char* mode;
        std::uint32_t workers;
        std::int32_t holder;
        double waited;
        std::int32_t language;
        const char* text;
    };
    const Case cases[] = {
        {kStageWriting, "", 0, 0, 0.0, 1, "Test 1 of 9 (test 1)"},
        {kStageSearch, kModeAllRam, 4, 0, 0.0, 1, "Test 2 of 9 (test 4)"},
        {kStageSearch, kModeAllRam, 6, 0, 0.0, 1, "Test 3 of 9 (test 5)"},
        {kStageReadSmall, "", 0, 0, 0.0, 0, "Test 7 von 9 (Test 2)"},
        {kStageLoading, kModeStreaming, 0, 0, 0.0, 1, "Test 9 of 9 (test 8)"},
        {kStageFinished, "", 0, 0, 0.0, 1, "The test is complete."},
        {kStageWaitingForDrive, "", 0, 4711, 185.0, 1,
         "Waiting for the other load test on this drive (process 4711) to end, 3 min so far: two tests at once "
         "on one drive measure each other"},
        {kStageWaitingForDrive, "", 0, 0, 12.0, 0,
         "Warten, bis der andere Lasttest auf diesem Laufwerk (Prozess unbekannt) endet, bisher 12 s: zwei Tests "
         "zugleich auf einem Laufwerk messen einander mit"},
    };
    for (const Case& c : cases) {
        EngineProgress p;
        p.stage = c.stage;
        p.mode = c.mode;
        p.quality = kQualityA;
        p.workers = c.workers;
        p.frames = 256;
        p.driveHolder = c.holder;
        p.driveWaitSeconds = c.waited;
        EXPECT_EQ(runningTestText(p, plan, 8, c.language), c.text) << c.stage << " " << c.workers;
    }
}

TEST(TestNumbering, ResultsAreNumberedFromTheStagesAndStatuses) {
    EngineResult r;
    r.disk.writeMBps = 812.5;
    r.disk.readSmall.perSecond.resize(60);
    r.disk.readSmall.steadyReadsPerSecond = 9100;
    StageRun four;
    four.workers = 4;
    four.frames = 256;
    four.status = kStatusMeasured;
    four.value = 5000;
    four.measured = false;
    StageRun failedSix = four;
    failedSix.workers = 8;
    failedSix.status = kStatusFailed;
    failedSix.reason = "engine did not answer";
    r.stages = {four, failedSix};
    r.runs.resize(3);
    for (RunPoint& p : r.runs) p.workers = 4, p.frames = 256;
    r.streamStatus = kStatusSkipped;
    r.streamReason = "not enough free space on / (1 GB free, 11 GB needed)";
    r.holdStatus = kStatusFailed;
    r.recWorkers = 4;  // the recommendation rests on test 4
    r.recValue = 5000;

    const auto rows = numberResults(r, false, 512, 8, 1, {});
    EXPECT_EQ(rows[0].status, kStatusMeasured);
    EXPECT_DOUBLE_EQ(*rows[0].value, 812.5);
    EXPECT_DOUBLE_EQ(*rows[1].value, 9100.0);
    EXPECT_EQ(rows[2].status, kStatusSkipped);  // no large-block seconds
    EXPECT_EQ(rows[2].reason, "not applicable on this computer");
    EXPECT_EQ(rows[3].status, kStatusMeasured);
    EXPECT_FALSE(rows[3].measured);
    EXPECT_EQ(rows[3].runs, 3u);
    EXPECT_EQ(rows[5].status, kStatusFailed);
    EXPECT_EQ(rows[5].reason, "engine did not answer");
    EXPECT_FALSE(rows[5].value);
    EXPECT_EQ(rows[7].reason, r.streamReason);
    EXPECT_EQ(rows[8].status, kStatusFailed);
    EXPECT_TRUE(rows[8].reason.empty());
    EXPECT_EQ(rows[9].status, kStatusMeasured);

    // A cancelled test: every row no stage reached says so and did not run to its end; the
    // summary, with no figure to rest on, is aborted for the same reason (it once had none, and
    // the JSON said "reason": null).
    EngineResult cancelled;
    const auto aborted = numberResults(cancelled, true, 512, 8, 0, {});
    EXPECT_EQ(aborted[4].status, kStatusCancelled);
    EXPECT_EQ(aborted[4].reason, "vom Anwender abgebrochen");
    EXPECT_TRUE(aborted[4].incomplete);
    // The streaming row was never reached either: not "skipped".
    EXPECT_EQ(aborted[7].status, kStatusCancelled);
    EXPECT_EQ(aborted[7].reason, "vom Anwender abgebrochen");
    EXPECT_EQ(aborted[9].status, kStatusCancelled);
    EXPECT_EQ(aborted[9].reason, "vom Anwender abgebrochen");
    EXPECT_EQ(incompleteTestsText(aborted, 0), "Tests 1\u20139 liefen nicht: vom Anwender abgebrochen");
}

// Test 10 recommends only from a figure a test measured: without one it says why, as the first
// engine test that measured nothing does, instead of recommending 0 voices with 0 workers.
TEST(TestNumbering, NoRecommendationWithoutAMeasuredTest) {
    EngineResult r;
    StageRun failed;
    failed.workers = 4;
    failed.frames = 256;
    failed.status = kStatusFailed;
    failed.reason = "audio dropouts at 16 voices (output_dropouts=3)";
    r.stages = {failed};
    r.streamStatus = kStatusFailed;
    r.streamReason = "stream misses at 12 voices (main_misses=4)";
    const auto rows = numberResults(r, false, 512, 8, 1, {});
    EXPECT_EQ(rows[9].status, kStatusFailed);
    EXPECT_EQ(rows[9].reason, failed.reason);
    EXPECT_FALSE(rows[9].value);
    EXPECT_EQ(numberResults(r, true, 512, 8, 1, {})[9].status, kStatusCancelled);
}

// An engine that could not start fails the polyphony tests of the plan's worker counts and the
// doubled buffer; a test of a count the plan has not (one or two processors to use) stays not
// applicable and is not said to be one that did not run.
TEST(TestNumbering, AnEngineThatCouldNotStartFailsThePlannedTestsOnly) {
    EngineResult r;
    StageRun marker;  // no workers: every RAM-resident engine test
    marker.status = kStatusFailed;
    marker.reason = "engine stopped while loading (exit code 139, ended by signal 11)";
    marker.incomplete = true;
    r.stages = {marker};
    struct Case {
        std::vector<std::uint32_t> counts;
        std::vector<std::int32_t> failed;
        const char* incomplete;
    };
    const Case cases[] = {
        {{1}, {6, 7}, "tests 6\u20137 did not run"},
        {{1, 2}, {4, 6, 7}, "tests 4, 6\u20137 did not run"},
        {{2, 3}, {5, 6, 7}, "tests 5\u20137 did not run"},
        {{2, 3, 4}, {4, 5, 6, 7}, "tests 4\u20137 did not run"},
    };
    for (const Case& c : cases) {
        const auto rows = numberResults(r, false, 512, numberingReference(8, c.counts), 1, c.counts);
        for (std::int32_t t = 4; t <= 7; ++t) {
            const NumberedResult& row = rows[static_cast<std::size_t>(t - 1)];
            const bool failed = std::find(c.failed.begin(), c.failed.end(), t) != c.failed.end();
            EXPECT_EQ(row.status, failed ? kStatusFailed : kStatusSkipped) << c.counts.size() << " test " << t;
            EXPECT_EQ(row.reason, failed ? marker.reason : "not applicable on this computer") << t;
            EXPECT_EQ(row.incomplete, failed) << c.counts.size() << " test " << t;
        }
        EXPECT_EQ(incompleteTestsText(rows, 1).rfind(c.incomplete, 0), 0u) << incompleteTestsText(rows, 1);
    }
}

// A disk test that failed, or test data that could not be written, reads as failed with its
// reason, not as "not applicable on this computer"; what was measured stays measured.
TEST(TestNumbering, FailedDiskTestsSayTheyFailed) {
    EngineResult unwritten;
    unwritten.disk.error = "cannot create a work folder in /mnt/ro: Read-only file system";
    const auto none = numberResults(unwritten, false, 512, 8, 1, {});
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(none[t].status, kStatusFailed) << t + 1;
        EXPECT_EQ(none[t].reason, unwritten.disk.error) << t + 1;
        EXPECT_TRUE(none[t].incomplete) << t + 1;
    }
    EngineResult unread;
    unread.disk.writeMBps = 400.0;
    unread.disk.error = "cannot read the test file /t/x: system error 5 (Input/output error)";
    const auto written = numberResults(unread, false, 512, 8, 1, {});
    EXPECT_EQ(written[0].status, kStatusMeasured);
    EXPECT_EQ(written[1].status, kStatusFailed);
    EXPECT_EQ(written[2].reason, unread.disk.error);
}

}  // namespace
