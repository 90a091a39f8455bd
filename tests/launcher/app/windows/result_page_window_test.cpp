// The result page's Save and Submit: the report and its JSON on disk, the payload at a loopback
// HTTPS server, and what the person reads in the status line and the message boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "launcher/app/json_payload.h"
#include "launcher/app/submission.h"
#include "launcher/texts/text_format.h"
#include "launcher/texts/ui_texts.h"
#include "tests/launcher/app/windows/wizard_fixture.h"
#include "tests/support/common/language_faults.h"
#include "tests/support/common/program_run.h"
#include "tests/support/https/loopback_server.h"

namespace {

namespace app = sonnarius::app;
using app::Control;
using app::testing::Wizard;
using sonnarius::fixtures::LoopbackServer;
using sonnarius::fixtures::readWholeFile;
using sonnarius::fixtures::ScriptedAnswer;
using sonnarius::gui::testing::runEventsUntil;
using Kind = ScriptedAnswer::Kind;

std::string pageText(unsigned id) { return std::string(sonnarius::texts::tr(1, id)); }
bool shows(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Start to result over a simulated test of a few seconds that passes in a moment.
void runToTheResult(Wizard& w) {
    w.state.options.simSeconds = 5.0;
    auto& frame = w.open();
    frame.command(200);
    frame.command(200);
    ASSERT_TRUE(w.waitForPage(app::kResultPage));
}

TEST(ResultPageWindow, SaveAsksForTheFileAndWritesTheReportAndItsJson) {
    Wizard w(true, 200.0);
    runToTheResult(w);
    if (HasFatalFailure()) return;
    auto& frame = *w.frame;
    const std::string status = frame.labelText(Control::Status);

    frame.command(200);  // cancelled: nothing written, nothing said
    ASSERT_EQ(w.prompter.proposedNames.size(), 1u);
    EXPECT_EQ(w.prompter.proposedNames[0].rfind("Sonnarius_PerfTest_", 0), 0u);
    EXPECT_EQ(frame.labelText(Control::Status), status);

    const std::string report = (w.folder / "run.1" / "report").string();
    std::filesystem::create_directory(w.folder / "run.1");
    w.prompter.savePaths = {report, (w.folder / "gone" / "r.txt").string()};
    frame.command(200);
    EXPECT_EQ(readWholeFile(report), "\xEF\xBB\xBF" + w.state.reportText);
    EXPECT_EQ(readWholeFile(report + ".json"), app::buildJsonPayload(w.state.record));
    EXPECT_TRUE(shows(frame.labelText(Control::Status),
                      sonnarius::texts::formatText(pageText(70), {report, report + ".json"})));

    frame.command(200);  // a folder that does not exist
    // Its reason inside the sentence: "The file could not be saved. (cannot create …)" ended the
    // sentence before its reason.
    const std::string failed = frame.labelText(Control::Status);
    const std::string saveFailed = pageText(sonnarius::texts::kSaveFailedBecause);
    EXPECT_TRUE(shows(failed, saveFailed.substr(0, saveFailed.find("{0}")))) << failed;
    EXPECT_TRUE(shows(failed, "gone")) << failed;
    EXPECT_TRUE(failed.ends_with(").")) << failed;
    EXPECT_EQ(sonnarius::fixtures::typographyFaults(failed), std::vector<std::string>{}) << failed;
    EXPECT_TRUE(frame.control(Control::Button200)->IsEnabled());  // the person may save again
}

TEST(ResultPageWindow, SubmitConfirmsThenSendsThePayloadAndShowsTheReply) {
    LoopbackServer server({{Kind::Reply, 503, ""}, {Kind::Reply, 200, "{\"ok\":true,\"id\":77}"}});
    const app::HttpClientLibrary library;
    Wizard w(true, 200.0);
    const auto authority = w.folder / "authority.pem";
    std::ofstream(authority) << server.certificates().authorityPem;
    w.state.options.submitUrl = server.url("/player_performance_submission.php");
    w.state.options.submitCaFile = authority.string();
    ASSERT_EQ(app::readSubmitAuthorities(authority, w.state.submitAuthorities), "");  // as the start reads it
    runToTheResult(w);
    if (HasFatalFailure()) return;
    // The file changed after the start: the submission trusts what the start read and checked.
    std::ofstream(authority) << sonnarius::fixtures::makeTestCertificates().authorityPem;
    auto& frame = *w.frame;
    EXPECT_FALSE(shows(frame.labelText(Control::Status), pageText(82)));
    ASSERT_TRUE(frame.control(Control::Button202)->IsEnabled());

    frame.command(202);  // declined: nothing goes out
    ASSERT_EQ(w.prompter.asked.size(), 1u);
    EXPECT_TRUE(shows(w.prompter.asked[0], "127.0.0.1")) << w.prompter.asked[0];
    EXPECT_FALSE(w.state.submitting);
    EXPECT_EQ(server.connections(), 0);

    // The server cannot store it: the person is told and may try again.
    w.prompter.answers = {true, true};
    frame.command(202);
    EXPECT_TRUE(w.state.submitting);
    EXPECT_FALSE(frame.control(Control::Button202)->IsEnabled());
    EXPECT_TRUE(shows(frame.labelText(Control::Status), pageText(75)));
    frame.command(202);  // a second press while sending starts nothing
    ASSERT_TRUE(runEventsUntil([&] { return !w.state.submitting; }, std::chrono::seconds(120)));
    ASSERT_EQ(w.prompter.told.size(), 1u);
    // Where the results went and what the server answered follow on a line of their own.
    EXPECT_TRUE(w.prompter.told[0].starts_with(pageText(80) + "\n" + w.state.options.submitUrl + ": HTTP 503"))
        << w.prompter.told[0];
    EXPECT_TRUE(frame.control(Control::Button202)->IsEnabled());
    EXPECT_FALSE(w.state.submitSucceeded);

    frame.command(202);
    ASSERT_TRUE(runEventsUntil([&] { return !w.state.submitting; }, std::chrono::seconds(120)));
    ASSERT_EQ(w.prompter.told.size(), 2u);
    EXPECT_EQ(w.prompter.told[1], pageText(76));
    EXPECT_TRUE(shows(frame.labelText(Control::Status), pageText(76)));
    EXPECT_FALSE(frame.control(Control::Button202)->IsEnabled());  // accepted once is enough
    EXPECT_TRUE(w.state.submitSucceeded);

    const auto requests = server.finish();
    ASSERT_EQ(requests.size(), 2u);
    const std::string payload = app::buildJsonPayload(w.state.record);
    for (const std::string& request : requests) {
        EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), payload);
    }
}

TEST(ResultPageWindow, ClosingTheWindowGivesUpASubmissionUnderWay) {
    // The server keeps the exchange waiting longer than the close waits for the window to go, and
    // the exchange's own limits are longer still: a close that waited for the exchange's end would
    // leave the window there.
    LoopbackServer server({{Kind::Stall, 0, ""}}, {true, std::chrono::minutes(10)});
    const app::HttpClientLibrary library;
    Wizard w(true, 200.0);
    w.submitLimits.stall = std::chrono::hours(1);
    w.submitLimits.total = std::chrono::hours(1);
    const auto authority = w.folder / "authority.pem";
    std::ofstream(authority) << server.certificates().authorityPem;
    w.state.options.submitUrl = server.url("/p");
    w.state.options.submitCaFile = authority.string();
    ASSERT_EQ(app::readSubmitAuthorities(authority, w.state.submitAuthorities), "");
    runToTheResult(w);
    if (HasFatalFailure()) return;
    w.prompter.answers = {true};
    w.frame->command(202);
    ASSERT_TRUE(runEventsUntil([&] { return server.connections() == 1; }, std::chrono::seconds(120)));
    ASSERT_TRUE(w.close());
    EXPECT_TRUE(w.prompter.told.empty());
    EXPECT_FALSE(w.state.submission.started());
}

TEST(ResultPageWindow, TheAutomationWithoutAnAddressSavesThenClosesAtOnce) {
    // In simulation mode nothing is submitted without --submit-url: the save is the last step.
    Wizard w(true, 200.0);
    w.state.options.simSeconds = 5.0;
    w.state.options.autoMode = true;
    w.state.options.autoExit = true;
    w.state.options.autoSubmit = true;
    const auto report = w.folder / "auto.txt";
    w.state.options.autoSavePath = report.string();
    // The close is requested before the last screenshot: that screenshot is still taken.
    const auto shots = w.folder / "shots";
    std::filesystem::create_directory(shots);
    w.state.options.autoShotsFolder = shots.string();
    wxWindow* window = &w.open();
    ASSERT_TRUE(runEventsUntil([&] { return wxTopLevelWindows.Find(window) == nullptr; }, std::chrono::seconds(120)));
    w.frame = nullptr;
    EXPECT_TRUE(std::filesystem::exists(report));
    EXPECT_TRUE(std::filesystem::exists(w.folder / "auto.json"));
    // The simulated test ends before the running page's timer: that page's screenshot is taken as
    // the test ends, before the result's.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(shots)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"01_welcome.bmp", "02_setup.bmp", "03_running.bmp", "04_result.bmp",
                                               "05_result_after.bmp"}));
    EXPECT_FALSE(w.state.submission.started());
    EXPECT_FALSE(w.state.automationFailed);
    EXPECT_TRUE(w.prompter.asked.empty());
    EXPECT_TRUE(w.prompter.told.empty());
}

}  // namespace
