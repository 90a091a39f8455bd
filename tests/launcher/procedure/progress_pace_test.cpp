// How often a progress log is told: news at once, a count that only moves on at its interval (a
// wait for the drive once a minute, not once a second).
#include "launcher/procedure/progress_pace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sonnarius::procedure {
namespace {

EngineProgress driveWait(int holder, double seconds) {
    EngineProgress p;
    p.stage = kStageWaitingForDrive;
    p.driveHolder = holder;
    p.driveWaitSeconds = seconds;
    return p;
}

// A wait reported every second for over two minutes gives a line when it begins and one a minute,
// though its text (its head) changes with every second counted.
TEST(ProgressPace, AWaitForTheDriveIsSaidWhenItBeginsAndThenOnceAMinute) {
    ProgressPace pace;
    std::vector<int> said;
    for (int s = 0; s <= 150; ++s)
        if (pace.due(driveWait(4711, s), "Waiting " + std::to_string(s) + " s", s)) said.push_back(s);
    EXPECT_EQ(said, (std::vector<int>{0, 60, 120}));
    // Another test holding the drive is news.
    EXPECT_TRUE(pace.due(driveWait(4712, 151), "Waiting", 151));
    EXPECT_FALSE(pace.due(driveWait(4712, 152), "Waiting", 152));
    // So is the end of the wait: the first test's line follows at once.
    EngineProgress running;
    running.stage = kStageWriting;
    EXPECT_TRUE(pace.due(running, "Test 1 of 8 (test 1)", 152.5));
}

// Each run and the idle baseline are news; a share that moves on within one run is not.
TEST(ProgressPace, NewRunsAreSaidAtOnce) {
    ProgressPace pace;
    EngineProgress p;
    p.stage = kStageSearch;
    p.mode = "allram-snc2";
    EXPECT_TRUE(pace.due(p, "Test 2 of 9 (test 4)", 0.0));
    p.baselineRun = true;
    EXPECT_TRUE(pace.due(p, "Test 2 of 9 (test 4)", 0.5)) << "the idle baseline begins";
    p.baselineRun = false;
    p.workers = 2;
    p.runIndex = 1;
    p.runCount = 4;
    EXPECT_TRUE(pace.due(p, "Test 2 of 9 (test 4)", 1.0));
    p.fraction = 0.2;
    EXPECT_FALSE(pace.due(p, "Test 2 of 9 (test 4)", 2.0));
    p.runIndex = 2;
    EXPECT_TRUE(pace.due(p, "Test 2 of 9 (test 4)", 3.0));
}

TEST(ProgressPace, ATestsShareIsSaidEveryTenSecondsUnlessSomethingNewHappens) {
    const struct {
        const char* head;
        double at;
        bool failed;
        bool said;
    } steps[] = {
        {"Test 4 of 8 (test 5)", 0.0, false, true},
        {"Test 4 of 8 (test 5)", 0.4, false, false},   // the same test's share moved on
        {"Test 4 of 8 (test 5)", 9.0, false, false},
        {"Test 4 of 8 (test 5)", 9.5, true, true},     // a failed run is said at once
        {"Test 4 of 8 (test 5)", 19.0, false, false},
        {"Test 4 of 8 (test 5)", 19.5, false, true},   // ten seconds after the last line
        {"Test 5 of 8 (test 6)", 19.6, false, true},   // the next test at once
        {"Test 5 of 8 (test 6)", 25.0, false, false},
    };
    ProgressPace pace;
    for (const auto& step : steps) {
        EngineProgress p;
        p.stage = kStageSearch;
        if (step.failed) p.lastFailure = "audio dropouts at 900 voices";
        EXPECT_EQ(pace.due(p, step.head, step.at), step.said) << step.head << " at " << step.at;
    }
}

}  // namespace
}  // namespace sonnarius::procedure
