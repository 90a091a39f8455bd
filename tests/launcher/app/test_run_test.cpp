#include "launcher/app/test_run.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <thread>

#include "launcher/procedure/clock.h"
#include "launcher/procedure/sim_executor.h"
#include "tests/launcher/app/queued_window.h"
#include "tests/support/procedure/scaled_clock.h"

namespace {

namespace app = sonnarius::app;
namespace procedure = sonnarius::procedure;

using BusyWindow = sonnarius::app::testing::QueuedWindow;

procedure::RunConfig config() {
    procedure::RunConfig c;
    c.system.coresPhysical = 4;
    c.system.coresLogical = 8;
    c.system.ramTotalGb = 16.0;
    c.system.ramFreeGb = 12.0;
    c.system.diskFreeGb = 100;
    c.plan.workerCounts = {4, 6, 8};
    c.plan.engineTests = true;
    c.plan.streamingTests = true;
    c.plan.hasAudioDevice = true;
    return c;
}

TEST(TestRunConcurrency, ManyReportsWhileTheWindowIsBusyAreOneAnnouncementOfTheLatest) {
    procedure::VirtualClock clock;
    auto executor = procedure::makeSimExecutor(config().system, 60.0, false, 2.0, &clock);
    BusyWindow window;
    int progressShown = 0, finishedShown = 0;
    procedure::EngineProgress shown;
    app::TestRun run;
    app::TestRun::Announcements announcements{[&] {
                                                  ++progressShown;
                                                  shown = run.takeProgress();
                                              },
                                              [&] { ++finishedShown; }};
    std::string error;
    ASSERT_TRUE(run.start(*executor, config(), procedure::ProcedureSettings{}, window, announcements, error)) << error;
    // The whole simulated procedure runs on the virtual clock; the window takes nothing meanwhile.
    while (window.queued() < 2) std::this_thread::yield();
    run.join();
    EXPECT_EQ(window.queued(), 2u);  // one progress announcement, then the end
    window.runAll();
    EXPECT_EQ(progressShown, 1);
    EXPECT_EQ(finishedShown, 1);
    EXPECT_EQ(shown.stage, procedure::kStageFinished);  // the latest report, not the first
    EXPECT_EQ(shown.fraction, 1.0);
    EXPECT_FALSE(run.result().cancelled);
    EXPECT_GE(run.durationSeconds(), 0.0);
}

TEST(TestRunConcurrency, AReportAfterTheWindowTookTheLastIsAnnouncedAgain) {
    BusyWindow window;
    int shown = 0;
    app::TestRun run;
    procedure::VirtualClock clock;
    auto executor = procedure::makeSimExecutor(config().system, 60.0, false, 2.0, &clock);
    std::string error;
    // A finished run: its own reports have been taken; later ones are announced each time the
    // window has taken the one before.
    ASSERT_TRUE(run.start(*executor, config(), procedure::ProcedureSettings{},
                          window, {[&] { ++shown; run.takeProgress(); }, [] {}}, error));
    run.join();
    window.runAll();
    procedure::EngineProgress p;
    p.fraction = 0.5;
    run.publishProgress(p);
    run.publishProgress(p);
    EXPECT_EQ(window.queued(), 1u);
    window.runAll();
    run.publishProgress(p);
    EXPECT_EQ(window.queued(), 1u);
}

TEST(TestRunConcurrency, CancellingEndsTheProcedureEarlyAndItSaysSo) {
    // The procedure's clock is held in its first wait until the cancel has been asked for: the
    // cancel lands inside the simulated minute however late the test's thread runs.
    sonnarius::fixtures::ScaledClock clock(1.0);
    clock.hold();
    auto executor = procedure::makeSimExecutor(config().system, 60.0, false, 2.0, &clock);
    BusyWindow window;
    app::TestRun run;
    std::string error;
    ASSERT_TRUE(run.start(*executor, config(), procedure::ProcedureSettings{}, window, {[] {}, [] {}}, error));
    run.requestCancel();
    clock.letGo();
    run.join();
    EXPECT_TRUE(run.cancelRequested());
    EXPECT_TRUE(run.result().cancelled);
}

}  // namespace
