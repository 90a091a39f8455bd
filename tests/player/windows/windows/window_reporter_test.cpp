// The window reporter: what another thread reports is said on the terminal at once and reaches the
// windows' side on the main thread, in its order, only when the main thread's loop runs; a side
// detached, or gone with texts still queued for it, gets nothing more.
#include <gtest/gtest.h>

#include <wx/thread.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "player/base/user_reporting.h"
#include "player/windows/window_reporter.h"
#include "tests/support/base/scoped_process_services.h"
#include "tests/support/gui/event_loop.h"
#include "tests/support/platform/scoped_platform_services.h"

namespace sonnarius::windows::testing {
namespace {

using namespace std::chrono_literals;

struct Side final : ReportedTexts {
    std::vector<std::string> seen;
    std::vector<bool> onMainThread;
    void reportedError(const std::string& caption, const std::string& text) override {
        seen.push_back("box " + caption + ": " + text);
        onMainThread.push_back(wxIsMainThread());
    }
    void reportedStatus(const std::string& text) override {
        seen.push_back("status " + text);
        onMainThread.push_back(wxIsMainThread());
    }
};

TEST(WindowReporter, AnotherThreadsReportsReachTheWindowsOnTheMainThreadAndTheTerminalAtOnce) {
    fixtures::CapturedDebugOutput terminal;
    WindowReporter reporter;
    fixtures::ScopedProcessServices services(&reporter);
    Side side;
    reporter.attach(&side);
    const std::string damaged =
        "Organ preferences were damaged (Invalid organ preferences JSON); kept as a.json.bad and started afresh";
    std::thread worker([&] {
        base::userReporter().showStatus(damaged);
        base::userReporter().showError("Voicing", "Voicing-Datei konnte nicht gespeichert werden.");
    });
    worker.join();
    // The worker was not held up by the windows: nothing has run on their side yet.
    EXPECT_TRUE(side.seen.empty());
    EXPECT_EQ(terminal.text(), damaged + "\nVoicing: The voicing file could not be saved.\n");
    ASSERT_TRUE(gui::testing::runEventsUntil([&] { return side.seen.size() == 2; }, 5min));
    EXPECT_EQ(side.seen, (std::vector<std::string>{"status " + damaged,
                                                   "box Voicing: Voicing-Datei konnte nicht gespeichert werden."}));
    EXPECT_EQ(side.onMainThread, (std::vector<bool>{true, true}));

    // A side that goes with a text still queued for it: the text goes with it.
    auto gone = std::make_unique<Side>();
    reporter.attach(gone.get());
    std::thread([] { base::userReporter().showStatus("queued for a side that goes"); }).join();
    reporter.attach(nullptr);
    gone.reset();
    // Detached: the terminal only.
    base::userReporter().showError("Voicing", "Voicing-Datei konnte nicht gespeichert werden.");
    gui::testing::runPendingEvents();  // one pass: a text posted to a side would be shown in it
    EXPECT_EQ(side.seen.size(), 2u);
    EXPECT_NE(terminal.text().find("queued for a side that goes\n"), std::string::npos);
    EXPECT_TRUE(terminal.text().ends_with("queued for a side that goes\nVoicing: The voicing file could not be saved.\n"))
        << terminal.text();
}

}  // namespace
}  // namespace sonnarius::windows::testing
