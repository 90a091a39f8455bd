// Why a test failed, from the run that failed to what a person reads: a scripted engine whose
// runs fail for the host's and the executor's reasons, through the procedure, into the rows of the
// text report and the "reason" of the JSON payload.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "launcher/app/json_payload.h"
#include "launcher/app/text_report.h"
#include "launcher/procedure/procedure.h"
#include "tests/support/procedure/scripted_executor.h"

namespace {

namespace app = sonnarius::app;
namespace procedure = sonnarius::procedure;
using sonnarius::fixtures::ScriptedExecutor;

// The report line of test `test`, without its line end.
std::string reportRow(const std::string& report, int test) {
    const std::string head = "  Test " + std::to_string(test) + " ";
    const std::size_t at = report.find(head);
    if (at == std::string::npos) return {};
    return report.substr(at, report.find("\r\n", at) - at);
}

// The payload's "reason" member of test `test`.
std::string jsonReason(const std::string& json, int test) {
    const std::size_t at = json.find("\"test\": " + std::to_string(test) + ",");
    if (at == std::string::npos) return {};
    const std::size_t reason = json.find("\"reason\": ", at);
    return json.substr(reason + 10, json.find(",\n", reason) - reason - 10);
}

TEST(FailureReasons, EveryFailedTestSaysWhyInTheReportAndTheJson) {
    ScriptedExecutor executor;
    executor.answer = [&](const procedure::StageRequest& r) {
        procedure::StageResult result = executor.model(r);
        if (r.mode == procedure::kModeAllRam && r.workers == 4) {
            // The engine was lost during the run: the executor's words.
            result.pass = false;
            result.reason = "engine stopped during the run (exit code 137, ended by signal 9)";
        } else if (r.mode == procedure::kModeAllRam && r.workers == 6 && r.frames == 256) {
            result.pass = false;
            result.reason = "output_dropouts=3";
        } else if (r.mode == procedure::kModeStreaming) {
            result.pass = false;
            result.reason = "main_misses=12";
        }
        return result;
    };
    procedure::RunConfig config;
    config.plan.workerCounts = {4, 6, 8};
    config.plan.testDataGb = 4.0;
    config.plan.engineTests = true;
    config.plan.streamingTests = true;
    config.system.coresLogical = 8;
    std::atomic<bool> cancel{false};

    app::TestRecord record;
    record.lang = 1;
    record.workerCounts = config.plan.workerCounts;
    record.doubledFrames = 512;
    record.system = config.system;
    record.result = procedure::runProcedure(executor, config, {}, cancel, procedure::ProcedureSettings{});

    const std::string report = app::buildReport(record);
    const std::string json = app::buildJsonPayload(record);
    EXPECT_TRUE(reportRow(report, 4).ends_with(
        "\u2013  voices          failed: engine stopped during the run (exit code 137, ended by signal 9)"))
        << reportRow(report, 4);
    EXPECT_EQ(jsonReason(json, 4), "\"engine stopped during the run (exit code 137, ended by signal 9)\"");
    // Test 5 fails at the first run's voices, halved six times: 1,000 / 64 = 15.6.
    EXPECT_TRUE(reportRow(report, 5).ends_with("failed: audio dropouts at 16 voices (output_dropouts=3)"))
        << reportRow(report, 5);
    EXPECT_EQ(jsonReason(json, 5), "\"audio dropouts at 16 voices (output_dropouts=3)\"");
    const std::string row8 = reportRow(report, 8);
    EXPECT_NE(row8.find("  failed: stream misses at "), std::string::npos) << row8;
    EXPECT_NE(row8.find(" voices (main_misses=12)"), std::string::npos) << row8;
    EXPECT_EQ(jsonReason(json, 8).rfind("\"stream misses at ", 0), 0u) << json;
    // The measured tests keep no reason.
    EXPECT_EQ(reportRow(report, 6).find("measured") != std::string::npos, true) << report;
    EXPECT_EQ(jsonReason(json, 6), "null");

    // A German test: the report gives the same reasons in German, with the player's own counter
    // words as they are, and so does the JSON: its texts were English beside a German report.
    record.lang = 0;
    const std::string german = app::buildReport(record);
    const std::string germanJson = app::buildJsonPayload(record);
    EXPECT_TRUE(reportRow(german, 4).ends_with(
        "fehlgeschlagen: die Engine hat sich w\u00e4hrend des Laufs beendet (Exit-Code 137, durch Signal 9 beendet)"))
        << reportRow(german, 4);
    EXPECT_TRUE(reportRow(german, 5).ends_with("fehlgeschlagen: Audio-Aussetzer bei 16 Stimmen (output_dropouts=3)"))
        << reportRow(german, 5);
    EXPECT_NE(reportRow(german, 8).find("fehlgeschlagen: fehlende Streaming-Daten bei "), std::string::npos)
        << reportRow(german, 8);
    EXPECT_NE(reportRow(german, 8).find(" Stimmen (main_misses=12)"), std::string::npos) << reportRow(german, 8);
    for (int t : {4, 5, 8}) {
        const std::string reason = jsonReason(germanJson, t);
        ASSERT_GE(reason.size(), 2u) << t;
        EXPECT_TRUE(reportRow(german, t).ends_with("fehlgeschlagen: " + reason.substr(1, reason.size() - 2)))
            << reason << "\n" << reportRow(german, t);
    }
}

// The member line `name` of test `test`'s object in the payload.
std::string jsonTestMember(const std::string& json, int test, const std::string& name) {
    const std::size_t at = json.find("\"test\": " + std::to_string(test) + ",");
    if (at == std::string::npos) return {};
    const std::size_t member = json.find("\"" + name + "\": ", at);
    return json.substr(member, json.find('\n', member) - member);
}

// A test whose audio server went away during test 5 is no complete result: the report says so
// under its answer, and the JSON in a member of its own and in each test that did not run, in the
// test's language, the reasons too, as the report shows them.
TEST(FailureReasons, TestsThatDidNotRunToTheirEndAreNamedInTheReportAndTheJson) {
    const std::string gone =
        "engine stopped during the run (exit code 139, ended by signal 11); the audio server stopped";
    ScriptedExecutor executor;
    executor.answer = [&](const procedure::StageRequest& r) {
        if (r.mode != procedure::kModeAllRam || r.workers != 6) return executor.model(r);
        executor.engineGone = true;
        executor.serverLost = gone;
        procedure::StageResult lost;
        lost.reason = gone;
        lost.engineLost = true;
        return lost;
    };
    procedure::RunConfig config;
    config.plan.workerCounts = {4, 6, 8};
    config.plan.testDataGb = 4.0;
    config.plan.engineTests = true;
    config.plan.streamingTests = true;
    config.system.coresLogical = 8;
    std::atomic<bool> cancel{false};
    app::TestRecord record;
    record.lang = 1;
    record.workerCounts = config.plan.workerCounts;
    record.doubledFrames = 512;
    record.system = config.system;
    record.result = procedure::runProcedure(executor, config, {}, cancel, procedure::ProcedureSettings{});

    const std::string report = app::buildReport(record);
    const std::string said = "tests 5\u20139 did not run: " + gone;
    const std::size_t answer = report.find("How much organ this computer plays");
    ASSERT_NE(answer, std::string::npos) << report;
    const std::size_t next = report.find("\r\n", answer) + 2;
    EXPECT_EQ(report.substr(next, report.find("\r\n", next) - next), "Incomplete: " + said) << report;
    const std::string json = app::buildJsonPayload(record);
    // The dash between the tests' numbers as the JSON writer spells it.
    const std::size_t incomplete = json.find("\n  \"incomplete\": \"tests 5");
    ASSERT_NE(incomplete, std::string::npos) << json;
    const std::string line = json.substr(incomplete + 1, json.find('\n', incomplete + 1) - incomplete - 1);
    EXPECT_TRUE(line.ends_with("9 did not run: " + gone + "\",")) << line;
    EXPECT_EQ(jsonTestMember(json, 4, "incomplete"), "\"incomplete\": false");
    for (int t = 5; t <= 9; ++t) EXPECT_EQ(jsonTestMember(json, t, "incomplete"), "\"incomplete\": true") << t;

    record.lang = 0;
    const std::string german = app::buildReport(record);
    EXPECT_NE(german.find("\r\nUnvollst\u00e4ndig: Tests 5\u20139 liefen nicht: die Engine hat sich w\u00e4hrend des "
                          "Laufs beendet (Exit-Code 139, durch Signal 11 beendet); der Audioserver wurde beendet\r\n"),
              std::string::npos)
        << german;
    const std::string germanJson = app::buildJsonPayload(record);
    EXPECT_NE(germanJson.find("\"incomplete\": \"Tests 5"), std::string::npos) << germanJson;
    EXPECT_NE(germanJson.find("9 liefen nicht: die Engine hat sich w\u00e4hrend des Laufs beendet (Exit-Code 139, durch "
                              "Signal 11 beendet); der Audioserver wurde beendet\","),
              std::string::npos)
        << germanJson;
}

// A test ended early keeps in the report and the JSON the figures of the tests it finished: the
// user's cancel as the first engine test starts, where the saved report once read "Test 1 Writing
// the test data – MiB/s aborted: cancelled by the user" ("status": "aborted", "value": null), and
// an error of the procedure's own, which the window once took for the user's cancel, showing no
// figure at all. A cancel after the polyphony tests (as the held keys' engine starts) keeps the
// answer they give, where it read "How much organ this computer plays was not measured: cancelled
// by the user" beside test 6's figure; and what the cancel broke off or kept from running is
// named as tests that did not run, where the JSON said "incomplete": null beside "cancelled": true.
TEST(FailureReasons, ATestEndedEarlyKeepsWhatItFinishedInTheReportAndTheJson) {
    struct Case {
        const char* name;
        const char* cancelAt;
        const char* throwAt;
        const char* laterRow;     // the end of test 4's report row
        const char* laterStatus;  // test 4's JSON status
        const char* answer;       // how the report's first sentence begins
        const char* incomplete;   // the report's line under the answer
        const char* summary;      // test 10's JSON status
    };
    const Case cases[] = {
        {"cancelled", "loadMode allram-snc2", "", "aborted: cancelled by the user", "\"aborted\"",
         "How much organ this computer plays was not measured: cancelled by the user.",
         "tests 2\u20139 did not run: cancelled by the user", "\"aborted\""},
        {"cancelled after the polyphony tests", "loadMode allram-hold", "", "measured", "\"ok\"",
         "How much organ this computer plays: about ", "tests 2\u20133, 8\u20139 did not run: cancelled by the user",
         "\"ok\""},
        {"an error", "", "runStage", "failed: the test stopped: std::bad_alloc", "\"failed\"",
         "How much organ this computer plays was not measured: the test stopped: std::bad_alloc.",
         "tests 2\u20139 did not run: the test stopped: std::bad_alloc", "\"failed\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedExecutor executor;
        executor.writtenBytes = 256ull << 20;  // over the scripted writing's 4 s: 64 MiB/s
        std::atomic<bool> cancel{false};
        executor.cancel = &cancel;
        executor.cancelAt = c.cancelAt;
        executor.throwAt = c.throwAt;
        procedure::RunConfig config;
        config.plan.workerCounts = {4, 6, 8};
        config.plan.testDataGb = 4.0;
        config.plan.engineTests = true;
        config.plan.streamingTests = true;
        config.system.coresLogical = 8;
        app::TestRecord record;
        record.lang = 1;
        record.workerCounts = config.plan.workerCounts;
        record.doubledFrames = 512;
        record.system = config.system;
        record.result = procedure::runProcedure(executor, config, {}, cancel, procedure::ProcedureSettings{});
        record.cancelled = record.result.cancelled || cancel.load();

        const std::string report = app::buildReport(record);
        EXPECT_EQ(report.find(std::string("Sonnarius load test\r\n\r\n") + c.answer), 0u) << report;
        EXPECT_TRUE(reportRow(report, 1).ends_with("64  MiB/s           measured")) << reportRow(report, 1);
        EXPECT_TRUE(reportRow(report, 4).ends_with(c.laterRow)) << reportRow(report, 4);
        EXPECT_NE(report.find(std::string("\r\nIncomplete: ") + c.incomplete + "\r\n"), std::string::npos) << report;
        const std::string json = app::buildJsonPayload(record);
        EXPECT_NE(json.find(std::string("\"incomplete\": \"") + c.incomplete + "\","), std::string::npos) << json;
        EXPECT_EQ(jsonTestMember(json, 1, "status"), "\"status\": \"ok\",");
        EXPECT_EQ(jsonTestMember(json, 1, "value"), "\"value\": 64.000,");
        EXPECT_EQ(jsonTestMember(json, 4, "status"), std::string("\"status\": ") + c.laterStatus + ",");
        const bool measured = std::string(c.laterStatus) == "\"ok\"";
        EXPECT_EQ(jsonTestMember(json, 4, "value") == "\"value\": null,", !measured);
        EXPECT_EQ(jsonTestMember(json, 10, "status"), std::string("\"status\": ") + c.summary + ",");
        // German alike.
        record.lang = 0;
        const std::string german = app::buildReport(record);
        const bool answered = std::string(c.summary) == "\"ok\"";
        EXPECT_EQ(german.find("\r\nSo viel Orgel spielt dieser Rechner: etwa ") != std::string::npos, answered)
            << german;
    }
}

}  // namespace
