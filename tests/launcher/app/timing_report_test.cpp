// The computer's audio timing in the report and the payload: the idle baseline measured before the
// engine tests and the real-time scheduling the test ran with. A baseline that drops periods marks
// every measured engine figure as limited by it instead of giving it as the computer's capacity.
#include <gtest/gtest.h>

#include <string>

#include "launcher/app/json_payload.h"
#include "launcher/app/result_rows.h"
#include "launcher/app/text_report.h"
#include "launcher/procedure/audio_baseline.h"
#include "tests/launcher/app/result_record.h"

namespace sonnarius::app {
namespace {

using testing::finishedRecord;

// The report's line that starts with `label`, without its line end; empty when there is none.
std::string reportLine(const std::string& report, const std::string& label) {
    const std::size_t at = report.find("\r\n" + label);
    if (at == std::string::npos) return {};
    return report.substr(at + 2, report.find("\r\n", at + 2) - at - 2);
}

std::string member(const std::string& payload, const std::string& key) {
    const std::size_t at = payload.find("\"" + key + "\": ");
    if (at == std::string::npos) return "<missing>";
    return payload.substr(at, payload.find('\n', at) - at);
}

TEST(TimingReport, AnIdleBaselineThatDropsPeriodsLimitsTheEngineFigures) {
    TestRecord r = finishedRecord();
    r.result.baseline = {true, 256, 20.0, 3750, 4, 0, 140.0, false, "output_dropouts=4 at 2.5 s, stereo 0"};
    const std::string report = buildReport(r);
    EXPECT_EQ(reportLine(report, "Audio at idle:"),
              "Audio at idle:    4 dropouts in 20 s (12.0 per minute) at 256 frames \u2013 the figures of tests 4 to "
              "9 are limited by them");
    EXPECT_TRUE(reportLine(report, "  Test 1 ").ends_with("1,812  MiB/s           measured"));
    EXPECT_TRUE(reportLine(report, "  Test 4 ").ends_with("1,520  voices          limited by audio dropouts at idle"));
    EXPECT_TRUE(reportLine(report, "  Test 5 ").ends_with("2,302  voices          limited by audio dropouts at idle"));
    EXPECT_TRUE(reportLine(report, "  Test 8 ").ends_with("2,501  voices          limited by audio dropouts at idle"));
    EXPECT_NE(reportLine(report, "  Test 9 ").find("\u2013  voices          failed: "), std::string::npos)
        << "a failed test keeps its own reason";
    // The answer says what limits it.
    EXPECT_NE(report.find("without dropouts (80 % of the 2,800 voices of test 6, with 16 render workers at 256 "
                          "frames = 5.3 ms). The figure is limited by the audio dropouts at idle.\r\n"),
              std::string::npos)
        << report;

    const std::string payload = buildJsonPayload(r);
    EXPECT_EQ(member(payload, "idle_measured"), "\"idle_measured\": true,");
    EXPECT_EQ(member(payload, "idle_frames"), "\"idle_frames\": 256,");
    EXPECT_EQ(member(payload, "idle_dropouts"), "\"idle_dropouts\": 4,");
    EXPECT_EQ(member(payload, "idle_dropouts_per_minute"), "\"idle_dropouts_per_minute\": 12.00,");
    EXPECT_EQ(member(payload, "idle_reason"), "\"idle_reason\": \"output_dropouts=4 at 2.5 s, stereo 0\",");
    EXPECT_EQ(member(payload, "limited_by_idle_dropouts"), "\"limited_by_idle_dropouts\": true,");
    const auto rows = buildResultRows(r);
    for (const ResultRow& row : rows) {
        SCOPED_TRACE(row.test);
        const bool limited = row.test >= 4 && row.test <= 8;
        EXPECT_EQ(row.limitedAtIdle, limited);
        if (limited) {
            EXPECT_EQ(row.reason, "limited by audio dropouts at idle");
        }
    }
    EXPECT_NE(payload.find("\"status\": \"ok\",\n      \"reason\": \"limited by audio dropouts at idle\""),
              std::string::npos);
}

// A host lost in the idle run measured nothing: the report and the JSON say why, the host's last
// words in it, as a lost test's reason does; the figures are not limited by it.
TEST(TimingReport, AHostLostInTheIdleRunSaysWhyInTheReportAndThePayload) {
    TestRecord r = finishedRecord();
    r.result.baseline.frames = 256;
    r.result.baseline.askedSeconds = 20.0;
    r.result.baseline.reason = "engine stopped during the run (exit code 4): engine: the output thread ended";
    EXPECT_EQ(reportLine(buildReport(r), "Audio at idle:"),
              "Audio at idle:    not measured: the engine ended during the idle run at 256 frames (engine stopped "
              "during the run (exit code 4): engine: the output thread ended)");
    const std::string payload = buildJsonPayload(r);
    EXPECT_EQ(member(payload, "idle_measured"), "\"idle_measured\": false,");
    EXPECT_EQ(member(payload, "idle_frames"), "\"idle_frames\": null,");
    EXPECT_EQ(member(payload, "idle_reason"),
              "\"idle_reason\": \"engine stopped during the run (exit code 4): engine: the output thread ended\",");
    EXPECT_EQ(member(payload, "limited_by_idle_dropouts"), "\"limited_by_idle_dropouts\": false,");
    r.lang = 0;
    EXPECT_NE(buildReport(r).find("nicht gemessen: die Engine endete im Leerlauf bei 256 Frames (die Engine hat sich während des Laufs beendet (Exit-Code 4)"),
              std::string::npos)
        << "the German report gives the reason in German";
}

// GCC 12 at -O3 takes the strings of a braced table of records with member initialisers for
// uninitialised when it inlines their destructors; the table is whole.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(TimingReport, BaselineAndRealTimeLinesFollowTheAudioLine) {
    struct Case {
        const char* name;
        procedure::AudioBaseline baseline;
        procedure::RealtimeState realtime;
        std::int32_t language;
        std::string lines;
    };
    const Case cases[] = {
        {"nothing known", {}, {}, 1, ""},
        {"clean, real-time",
         {true, 256, 20.0, 3750, 0, 0, 90.0, true, ""},
         {true, true},
         1,
         "Audio at idle:    no dropouts in 20 s at 256 frames\r\nReal-time:        yes\r\n"},
        {"failed without dropouts",
         {true, 128, 20.0, 7500, 0, 90, 1400.0, false, "DSP peak 1400 permille"},
         {},
         1,
         "Audio at idle:    DSP peak 1400 permille at 128 frames \u2013 the figures of tests 4 to 9 are limited by "
         "it\r\n"},
        // The player was stopped through most of the idle run: not the machine's dropouts.
        {"a stalled player",
         {true, 256, 31.0, 1182, 32, 1, 5000.0, false, "output_dropouts=32 at 4.2 s, stereo 0", 20.0, 5812},
         {},
         1,
         "Audio at idle:    not measured: the engine played only 1,182 of about 5,812 periods in 31 s at 256 frames "
         "\u2013 it was stopped or got no processor time, so its dropouts are not the computer's\r\n"},
        // An idle run that ended early gives its count, not a rate drawn from it.
        {"cut short",
         {true, 256, 6.2, 1162, 3, 0, 300.0, false, "cannot write trace.csv: No space left on device", 10.0, 1162},
         {},
         1,
         "Audio at idle:    3 dropouts in the 6.2 s played of 10 s (the idle run was cut short: cannot write "
         "trace.csv: No space left on device) at 256 frames \u2013 the figures of tests 4 to 9 are limited by "
         "them\r\n"},
        {"a JACK server without -R",
         {},
         {true, false},
         1,
         "Real-time:        no \u2013 the JACK server runs without real-time scheduling (started without -R); the "
         "results are lower for it and vary from run to run\r\n"},
        {"no real-time rights",
         {},
         {false, std::nullopt},
         0,
         "Echtzeit:         nein \u2013 dieser Benutzer darf keine Echtzeit-Priorit\u00e4t nutzen (RLIMIT_RTPRIO "
         "oder CAP_SYS_NICE erlauben sie); die Ergebnisse fallen dadurch niedriger aus und schwanken von Lauf zu "
         "Lauf\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRecord r = finishedRecord(c.language);
        r.result.baseline = c.baseline;
        r.realtime = c.realtime;
        const std::string report = buildReport(r);
        const std::size_t audio = report.find("\r\n", report.find(c.language == 0 ? "Audiotreiber:" : "Audio driver:"));
        const std::size_t data = report.find(c.language == 0 ? "Testdaten:" : "Test data:");
        EXPECT_EQ(report.substr(audio + 2, data - audio - 2), c.lines);
        const std::string payload = buildJsonPayload(r);
        const auto flag = [](const std::optional<bool>& v) { return !v ? "null" : *v ? "true" : "false"; };
        EXPECT_EQ(member(payload, "realtime_threads_allowed"),
                  std::string("\"realtime_threads_allowed\": ") + flag(c.realtime.threadsAllowed) + ",");
        EXPECT_EQ(member(payload, "jack_server_realtime"),
                  std::string("\"jack_server_realtime\": ") + flag(c.realtime.jackServerRealtime));
        if (c.baseline.measured) {
            const bool stalled = std::string(c.name) == "a stalled player";
            const bool cut = std::string(c.name) == "cut short";
            EXPECT_EQ(member(payload, "idle_engine_stalled"),
                      std::string("\"idle_engine_stalled\": ") + (stalled ? "true," : "false,"));
            EXPECT_EQ(member(payload, "idle_cut_short"),
                      std::string("\"idle_cut_short\": ") + (cut ? "true," : "false,"));
            EXPECT_EQ(
                member(payload, "limited_by_idle_dropouts"),
                std::string("\"limited_by_idle_dropouts\": ") + (stalled || c.baseline.pass ? "false," : "true,"));
            // A player that stalled measured nothing of the machine: not measured, and no rate, as the
            // report says.
            EXPECT_EQ(member(payload, "idle_measured"),
                      std::string("\"idle_measured\": ") + (stalled ? "false," : "true,"));
            if (cut || stalled) {
                EXPECT_EQ(member(payload, "idle_dropouts_per_minute"), "\"idle_dropouts_per_minute\": null,");
            }
        }
    }
}
#pragma GCC diagnostic pop

// The setup page tells before the test when it will run without real-time scheduling, and why.
TEST(TimingReport, TheSetupPageNamesAMissingRealTimeClass) {
    EXPECT_EQ(procedure::realtimeSetupNote({true, true}, 1), "");
    EXPECT_EQ(procedure::realtimeSetupNote({true, std::nullopt}, 1), "") << "ALSA: the player's own thread";
    EXPECT_EQ(procedure::realtimeSetupNote({}, 1), "") << "nothing known, nothing said";
    EXPECT_EQ(procedure::realtimeSetupNote({true, false}, 1),
              "The test will run without real-time scheduling: the JACK server runs without real-time scheduling "
              "(started without -R). The system may then interrupt the audio threads at any time; dropouts come "
              "sooner, and the results come out lower and vary from run to run.");
    EXPECT_NE(procedure::realtimeSetupNote({false, true}, 0).find("RLIMIT_RTPRIO"), std::string::npos);
}

}  // namespace
}  // namespace sonnarius::app
