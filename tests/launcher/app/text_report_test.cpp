/*
 * Pins the text report to its exact wording, spacing and line endings in English and German, and
 * checks the JSON payload beside it where a figure or mark has to appear in both. The report tests
 * fill a TestRecord, change the few fields they are about and pass it to buildReport, whose
 * language field picks words, separators and date order (0 German, 1 English). Single rows are
 * then cut out of the finished text by searching for their labels, so a change of layout breaks
 * these tests even when the figures stay right. The last two tests call the translation and
 * padding helpers directly, without a record. No state is shared between tests, but the
 * OneHourEast object has to be alive while buildReport runs wherever a local date is compared.
 */
#include "launcher/app/text_report.h"

#include <gtest/gtest.h>

#include <ctime>

#include "launcher/app/json_payload.h"
#include "launcher/app/result_rows.h"
#include "launcher/procedure/sim_executor.h"
#include "tests/launcher/app/result_record.h"
#include "tests/support/common/temp_folder.h"

namespace {

namespace app = sonnarius::app;
namespace procedure = sonnarius::procedure;
using sonnarius::app::testing::finishedRecord;
using sonnarius::app::testing::OneHourEast;

// The answer is 80 % of test 6's figure: 0.8 * 2800.5 = 2240.4, shown as 2,240. The comparison
// covers the whole string, so any new line or changed column width in the report has to be entered
// here and in the German twin below.
TEST(TextReport, TheWholeReportOfAFinishedTestInEnglish) {
    OneHourEast zone;
    // Half of 2800.5 goes to the even neighbour; the host's sample-rate refusal is told in words.
    EXPECT_EQ(app::buildReport(finishedRecord()),
              "Sonnarius load test\r\n"
              "\r\n"
              "How much organ this computer plays: about 2,240 stereo voices at once without dropouts (80 % of the "
              "2,800 voices of test 6, with 16 render workers at 256 frames = 5.3 ms).\r\n"
              "\r\n"
              "Date:             2026-11-22 16:29\r\n"
              "Tester:           Anna \"Orgel\" M\u00fcller\r\n"
              "E-mail:           anna@example.org\r\n"
              "Version:          tool 1.0.0, engine perftest-0fa2ddf\r\n"
              "Processor:        Test CPU 8-Core (8 cores, 16 threads)\r\n"
              "Memory:           32 GB DDR5-5600, 2 modules, free at start: 27.4 GB\r\n"
              "Drive:            Test NVMe 2TB (NVMe, SSD), /home, 1,234 GiB free\r\n"
              "Operating system: Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)\r\n"
              "Power mode:       Balanced, plugged in (at the end: Best performance, plugged in)\r\n"
              "Audio driver:     JACK: default (2 playback ports) (JACK), 48,000 Hz, latency 5.3 ms\r\n"
              "Test data:        8.3 GiB\r\n"
              "Duration:         31.4 min\r\n"
              "\r\n"
              "Results\r\n"
              "  Test     What                                           Result  Unit            Status\r\n"
              "  Test 1   Writing the test data                           1,812  MiB/s           measured\r\n"
              "  Test 2   Reading 16 KiB blocks, 8 threads               41,500  reads/s         measured\r\n"
              "  Test 3   Reading 256 KiB blocks, 4 threads               2,300  MiB/s           measured\r\n"
              "  Test 4   Polyphony, about half the threads               1,520  voices          measured\r\n"
              "  Test 5   Polyphony, about 4/5 of the threads             2,302  voices          estimated\r\n"
              "  Test 6   Polyphony, all threads                          2,800  voices          measured\r\n"
              "  Test 7   Polyphony, doubled buffer                       3,100  voices          measured\r\n"
              "  Test 8   Streaming from the drive                        2,501  voices          measured\r\n"
              "  Test 9   Held keys                                           \u2013  voices          failed: The JACK "
              "server did not switch to 48,000 Hz, the sample rate of the test data (it runs at 44,100 Hz). Set the JACK "
              "server's sample rate to 48,000 Hz and start the test again, or select ALSA.\r\n");
}

// The same record with language 0. Besides the words, the separators swap (2,800 becomes 2.800 and
// 5.3 becomes 5,3) and the date turns to day.month.year, while names that come from the machine,
// such as "JACK: default (2 playback ports)", stay as they are. Rows with umlauts line up with the
// others because padding counts characters.
TEST(TextReport, TheWholeReportOfAFinishedTestInGerman) {
    OneHourEast zone;
    // The unit column is as wide as in English, since "Lesezugriffe/s" has to fit in it; the
    // status text after it is the last column and may run on to any length, as the failed test 9
    // does.
    EXPECT_EQ(
        app::buildReport(finishedRecord(0)),
        "Sonnarius Lasttest\r\n"
        "\r\n"
        "So viel Orgel spielt dieser Rechner: etwa 2.240 Stereostimmen gleichzeitig ohne Aussetzer (80 % der "
        "2.800 Stimmen von Test 6, mit 16 Render-Threads bei 256 Frames = 5,3 ms).\r\n"
        "\r\n"
        "Datum:            22.11.2026 16:29\r\n"
        "Tester:           Anna \"Orgel\" M\u00fcller\r\n"
        "E-Mail:           anna@example.org\r\n"
        "Version:          Tool 1.0.0, Engine perftest-0fa2ddf\r\n"
        "Prozessor:        Test CPU 8-Core (8 Kerne, 16 Threads)\r\n"
        "Arbeitsspeicher:  32 GB DDR5-5600, 2 Module, beim Start frei: 27,4 GB\r\n"
        "Laufwerk:         Test NVMe 2TB (NVMe, SSD), /home, 1.234 GiB frei\r\n"
        "Betriebssystem:   Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)\r\n"
        "Energiemodus:     Ausbalanciert, Netzbetrieb (am Ende: Beste Leistung, Netzbetrieb)\r\n"
        "Audiotreiber:     JACK: default (2 playback ports) (JACK), 48.000 Hz, Latenz 5,3 ms\r\n"
        "Testdaten:        8,3 GiB\r\n"
        "Dauer:            31,4 min\r\n"
        "\r\n"
        "Ergebnisse\r\n"
        "  Test     Was                                          Ergebnis  Einheit         Status\r\n"
        "  Test 1   Testdaten schreiben                             1.812  MiB/s           gemessen\r\n"
        "  Test 2   16-KiB-Bl\u00f6cke lesen, 8 Threads                 41.500  Lesezugriffe/s  gemessen\r\n"
        "  Test 3   256-KiB-Bl\u00f6cke lesen, 4 Threads                 2.300  MiB/s           gemessen\r\n"
        "  Test 4   Polyphonie, etwa halbe Threadzahl               1.520  Stimmen         gemessen\r\n"
        "  Test 5   Polyphonie, etwa 4/5 der Threads                2.302  Stimmen         gesch\u00e4tzt\r\n"
        "  Test 6   Polyphonie, alle Threads                        2.800  Stimmen         gemessen\r\n"
        "  Test 7   Polyphonie, doppelter Puffer                    3.100  Stimmen         gemessen\r\n"
        "  Test 8   Streaming vom Laufwerk                          2.501  Stimmen         gemessen\r\n"
        "  Test 9   Gehaltene Tasten                                    \u2013  Stimmen         fehlgeschlagen: "
        "Der JACK-Server hat nicht auf 48.000 Hz umgeschaltet, die Abtastrate der Testdaten (er l\u00e4uft mit "
        "44.100 Hz). Bitte die Abtastrate des JACK-Servers auf 48.000 Hz einstellen und den Test erneut starten oder "
        "ALSA w\u00e4hlen.\r\n");
}

// Starts from an empty record instead of finishedRecord, so the fields not set below show how the
// report words missing facts: "unknown" for the machine and the engine, "not specified" for the
// tester. The language is left at its default too, which gives the English report.
TEST(TextReport, ACancelledTestWithAnUnknownMachineAndASharedOutput) {
    OneHourEast zone;
    app::TestRecord r;
    r.toolVersion = "1.0.0-sim";
    // The Unix epoch in UTC. With the zone one hour east it has to print as 01:00, which shows
    // that the report converts the start to local time.
    r.startUtc = std::chrono::system_clock::time_point(std::chrono::seconds(0));
    r.cancelled = true;
    r.driver = "ALSA: default";
    r.api = "wasapi-shared";
    r.sampleRate = 48000;
    r.latencyMs = 20;
    // 90 seconds are 1.5 minutes, the form the Duration line below expects.
    r.durationS = 90;
    // The speed is set but not the number of bytes written. Test 1 therefore keeps its figure and
    // counts as measured, while the "Test data" line reads 0 GiB.
    r.result.disk.writeMBps = 640.0;
    // The header part is compared up to the word "Results", the rows further down one by one. A
    // header text that contained this word itself would cut the comparison short.
    const std::string report = app::buildReport(r);
    // No e-mail line, no power line when nothing is known of the power; unknowns say so.
    EXPECT_EQ(report.substr(0, report.find("Results")),
              "Sonnarius load test\r\n"
              "\r\n"
              "How much organ this computer plays was not measured: cancelled by the user.\r\n"
              "Incomplete: tests 2\u20139 did not run: cancelled by the user\r\n"
              "\r\n"
              "Date:             1970-01-01 01:00\r\n"
              "Tester:           not specified\r\n"
              "Version:          tool 1.0.0-sim, engine unknown\r\n"
              "Processor:        unknown\r\n"
              "Memory:           unknown\r\n"
              "Drive:            unknown\r\n"
              "Operating system: unknown\r\n"
              "Audio driver:     ALSA: default (ALSA shared), 48,000 Hz, latency 20 ms\r\n"
              "Test data:        0 GiB\r\n"
              "Duration:         1.5 min\r\n"
              "\r\n");
    // What the test reached keeps its figure; every other row was aborted by the user; the summary
    // (test 10) has no line.
    const auto line = [&](int t) {
        // The space after the number keeps the search for test 1 from stopping at a "Test 10". A
        // missing row gives an empty string, on which the checks below fail with a readable
        // message instead of substr throwing.
        const std::size_t at = report.find("  Test " + std::to_string(t) + " ");
        // The + 2 keeps the row's own "\r\n", so the comparisons below also prove how the line
        // ends.
        return at == std::string::npos ? std::string() : report.substr(at, report.find("\r\n", at) + 2 - at);
    };
    // Cancelling does not take back a finished test: the figure of 640 makes this row "measured",
    // although the record as a whole is marked cancelled.
    EXPECT_EQ(line(1),
              "  Test 1   Writing the test data                             640  MiB/s           measured\r\n");
    for (int t = 2; t <= 9; ++t) {
        // The dash stands where the figure would be, at the right edge of the result column:
        // spaces fill the column before it and two spaces separate it from the unit.
        EXPECT_NE(line(t).find("   \u2013  "), std::string::npos) << line(t);
        EXPECT_TRUE(line(t).ends_with("aborted: cancelled by the user\r\n")) << line(t);
    }
    // The JSON does have an entry for test 10, as the voice pool test below shows; the text gives
    // that result in its opening sentence instead.
    EXPECT_EQ(report.find("Test 10"), std::string::npos);
    // The last row is closed like the others, so text appended to the report starts on a line of
    // its own.
    EXPECT_EQ(report.substr(report.size() - 2), "\r\n");
}

// A figure the test piece could not take to the machine's limit reads "at least", with the load of
// the fastest run, in the answer, the table and the JSON.
// Test 1 is what the writing wrote over its time, in MiB/s (2^20 bytes) as every disk figure, and
// the report and the JSON give the bytes written, not the plan's size (a test whose data was cut
// to 2.1 GiB once read "10.8 GB" beside a figure in "MB/s" that was MiB/s).
// The version line names a simulated test's engine in the report's language: the German report
// read "Tool 1.0.0-sim, Engine simulation".
TEST(TextReport, TheVersionLineSaysASimulationInTheReportsLanguage) {
    // The tool version passes through with its "-sim" suffix in both languages; the engine's name
    // is what changes, from "simulation" to the German noun "Simulation".
    const struct {
        std::int32_t language;
        const char* line;
    } cases[] = {
        {0, "Version:          Tool 1.0.0-sim, Engine Simulation\r\n"},
        {1, "Version:          tool 1.0.0-sim, engine simulation\r\n"},
    };
    for (const auto& c : cases) {
        app::TestRecord r = finishedRecord(c.language);
        r.toolVersion = "1.0.0-sim";
        // Uses the shared constant and not a literal, because the report has to recognise this
        // value to translate it. Another engine version, such as "perftest-0fa2ddf" in the full
        // reports above, is printed as it stands.
        r.engineVersion = procedure::kSimulatedEngineVersion;
        const std::string report = app::buildReport(r);
        // The expected text includes the label's padding and the line break, so anything added
        // after the engine's name fails too.
        EXPECT_NE(report.find(c.line), std::string::npos) << report;
    }
}

// A simulated test's figures are generated, not measured, as the executor that made them says:
// its rows said "measured" under "Simulation: the values are generated, not measured". With a real
// test file (--real-disk) its drive's tests 1 to 3 were measured, and say so.
TEST(TextReport, ASimulatedTestsRowsSayTheirFiguresAreGenerated) {
    // Four combinations: with and without a real test file, each in both languages.
    for (const bool realDisk : {false, true})
        for (const std::int32_t language : {0, 1}) {
            // The loops share their assertions, so this names the combination in the message when
            // one of them fails.
            SCOPED_TRACE(std::string(realDisk ? "real disk, " : "") + (language == 0 ? "German" : "English"));
            // The executor is merely asked which tests it generates; no procedure runs here. The
            // figures come from finishedRecord and stay the same in all four combinations, so the
            // marks copied below alone decide the status word.
            const auto executor = procedure::makeSimExecutor(procedure::SystemInfo{}, 60.0, realDisk, 2.0);
            app::TestRecord r = finishedRecord(language);
            r.toolVersion = "1.0.0-sim";
            // Tests are numbered from 1 and the array from 0: the answer for test 1 goes to
            // generated[0].
            for (std::int32_t t = 1; t <= procedure::kTestCount; ++t)
                r.generated[static_cast<std::size_t>(t - 1)] = executor->generates(t);
            const std::string report = app::buildReport(r);
            // Stops at 8 because test 9 failed in this record and has no figure whose origin could
            // be told.
            for (std::int32_t t = 1; t <= 8; ++t) {
                const std::size_t at = report.find((language == 0 ? "\r\n  Test " : "\r\n  Test ") + std::to_string(t) + " ");
                ASSERT_NE(at, std::string::npos) << report;
                // The match starts at the line break before the row, so the row begins at + 2, and
                // the search for its end starts there as well, or it would find that first break
                // again. With a match at 100 and the next break at 200 the row is the 98
                // characters from 102.
                const std::string row = report.substr(at + 2, report.find("\r\n", at + 2) - at - 2);
                // A real test file makes tests 1 to 3 true measurements of the drive; the engine
                // tests from 4 on stay simulated either way.
                const bool generated = !(realDisk && t <= 3);
                const std::string word = generated ? (language == 0 ? "erzeugt" : "generated")
                                                   : (language == 0 ? "gemessen" : "measured");
                // The two spaces are the gap before the status column, so the word has to begin a
                // column and not just occur in the row. This also covers test 5, which reads
                // "estimated" in the full report: a generated figure takes precedence over that.
                EXPECT_NE(row.find("  " + word), std::string::npos) << row;
                if (generated) {
                    // A row naming both words would pass the check above, so the wrong one is
                    // ruled out separately.
                    EXPECT_EQ(row.find(language == 0 ? "gemessen" : "measured"), std::string::npos) << row;
                }
            }
        }
}

// A test that took a second says so: "Dauer: 0,0 min" stood there.
TEST(TextReport, AShortTestsDurationIsInSeconds) {
    // One duration is given in seconds and one in minutes: 1 becomes "1 s" and 90 becomes "1,5
    // min". The point between them where the unit changes is not fixed by this test.
    const struct {
        std::int32_t language;
        double seconds;
        const char* line;
    } cases[] = {
        {0, 1.0, "Dauer:            1 s\r\n"},
        {1, 1.0, "Duration:         1 s\r\n"},
        {0, 90.0, "Dauer:            1,5 min\r\n"},
    };
    for (const auto& c : cases) {
        app::TestRecord r = finishedRecord(c.language);
        r.durationS = c.seconds;
        const std::string report = app::buildReport(r);
        EXPECT_NE(report.find(c.line), std::string::npos) << report;
    }
}

// Follows one set of disk figures through the report, the result rows and the JSON, which have to
// agree on amount, time and unit.
TEST(TextReport, TestOneIsWhatWasWrittenInMibPerSecond) {
    app::TestRecord r = finishedRecord();
    // The planned size is set well away from the bytes written, so a report that used the plan
    // would show 10.8 and fail.
    r.testDataGb = 10.8;
    // 1073741824 is 2^30, the bytes in a GiB. The cast drops the fraction of a byte, which is why
    // the amount read back below is compared with a tolerance.
    r.result.disk.writeBytes = static_cast<std::uint64_t>(2.1 * 1073741824.0);
    r.result.disk.writeSeconds = 2.0;
    // 2.1 GiB are 2150.4 MiB; over 2 seconds that is 1075.2 MiB/s, printed as 1,075.
    r.result.disk.writeMBps = 2.1 * 1024.0 / 2.0;
    const std::string report = app::buildReport(r);
    EXPECT_NE(report.find("Test data:        2.1 GiB\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("  Test 1   Writing the test data                           1,075  MiB/s           measured\r\n"),
              std::string::npos)
        << report;
    const auto rows = app::buildResultRows(r);
    // An assertion and not an expectation, because the next lines index the vector. Test 1's
    // details are the GiB written and then the seconds it took.
    ASSERT_EQ(rows[0].detail.size(), 2u);
    EXPECT_NEAR(rows[0].detail[0], 2.1, 1e-6);
    EXPECT_EQ(rows[0].detail[1], 2.0);
    const std::string json = app::buildJsonPayload(r);
    // The JSON gives the same two details in the same order, with four decimals and no separators
    // for thousands.
    EXPECT_NE(json.find("\"detail\": [2.1000,2.0000],"), std::string::npos) << json;
    EXPECT_NE(json.find("\"name\": \"Writing the test data\",\n      \"unit\": \"MiB/s\""), std::string::npos);

    // Test data whose writing failed or was stopped (removed again), or a test that wrote none:
    // nothing written, whatever the plan meant to write.
    r.result.disk = {};
    // The planned 10.8 is still in the record at this point, so the 0 GiB expected below shows
    // that the line does not fall back on it when nothing was written.
    r.result.disk.error = "cannot write the test file /d/SonnariusPerfTest.snorg: system error 28 (No space left on device)";
    EXPECT_NE(app::buildReport(r).find("Test data:        0 GiB\r\n"), std::string::npos) << app::buildReport(r);
}

// Runs in both languages, because the words for a lower bound stand in the answer and in the row,
// and the load in the row's note follows the language's decimal sign.
TEST(TextReport, ALowerBoundSaysAtLeastWithTheLoadOfTheFastestRun) {
    for (const std::int32_t lang : {0, 1}) {
        app::TestRecord r = finishedRecord(lang);
        procedure::StageRun& test6 = r.result.stages[2];
        // stages holds engine tests alone, so its indexes are not test numbers: index 2 is test 6.
        // The 16 workers named in the report's answer confirm that the right stage is being
        // changed; the other tests that edit test 6 rely on the same check.
        ASSERT_EQ(test6.workers, 16u);
        test6.lowerBound = true;
        // Chosen so that two precisions give different digits: the report rounds it to 0.52, the
        // JSON with three decimals to 0.525.
        test6.fastestLoad = 0.5249;
        // The recommendation carries its own mark beside the stage's. Both are set, as the opening
        // answer and test 6's row each have to say "at least".
        r.result.recLowerBound = true;
        const std::string report = app::buildReport(r);
        const std::size_t at = report.find("  Test 6 ");
        const std::string line6 = report.substr(at, report.find("\r\n", at) - at);
        if (lang == 1) {
            EXPECT_NE(report.find("\r\nHow much organ this computer plays: at least 2,240 stereo voices at once "
                                  "without dropouts (80 % of the 2,800 voices of test 6"),
                      std::string::npos)
                << report;
            // "at least" takes its room from the padding on the left, so the figure still ends at
            // the column's right edge and the unit stays in line with the other rows.
            EXPECT_EQ(line6,
                      "  Test 6   Polyphony, all threads                 at least 2,800  voices          "
                      "measured; lower bound: the test piece passed at its fastest speed with a load of 0.52");
        } else {
            EXPECT_NE(report.find("\r\nSo viel Orgel spielt dieser Rechner: mindestens 2.240 Stereostimmen"),
                      std::string::npos)
                << report;
            EXPECT_NE(line6.find("mindestens 2.800  Stimmen"), std::string::npos) << line6;
            EXPECT_TRUE(line6.ends_with("mit einer Last von 0,52")) << line6;
        }
        // The other measured rows are no lower bounds.
        EXPECT_EQ(report.find("  Test 4 ") != std::string::npos &&
                      report.substr(report.find("  Test 4 "), 90).find("at least") == std::string::npos,
                  true);

        const std::string json = app::buildJsonPayload(r);
        const std::size_t six = json.find("\"test\": 6,");
        ASSERT_NE(six, std::string::npos);
        // Searching from test 6's entry onwards keeps an earlier entry from satisfying the check.
        EXPECT_NE(json.find("\"lower_bound\": true,\n      \"fastest_run_load\": 0.525,\n", six), std::string::npos)
            << json.substr(six, 600);
        // Equal positions mean that the first mark in the whole payload is also the first one from
        // test 6 on, so no earlier test carries it. The check says nothing about the entries after
        // test 6.
        EXPECT_EQ(json.find("\"lower_bound\": true"), json.find("\"lower_bound\": true", six))
            << "tests 1 to 5 are not";
    }
}

// A figure measured on the denser test organ says so after its status, with how many times each
// rank sounded, so that a reader knows which organ gave it; the organ as it is and a test that
// failed on the denser organ (its reason says why) say nothing of it.
TEST(TextReport, AFigureOfTheDenserOrganNamesItsCopies) {
    // line6End is compared with the end of test 6's row, so a case also fails when an unexpected
    // note follows the text it names.
    struct Case {
        std::int32_t lang;
        std::uint32_t copies;
        bool lowerBound;
        std::int32_t status;
        const char* line6End;
    };
    // One copy is the organ as it is and adds no note. With 16 copies and a lower bound both notes
    // appear, the bound first. The failed case keeps its 4 copies, but the row ends with the
    // reason.
    const Case cases[] = {
        {1, 4, false, procedure::kStatusMeasured,
         "2,800  voices          measured; on the denser test organ: each rank 4 times"},
        {0, 16, true, procedure::kStatusMeasured,
         "Stimmen         gemessen; Untergrenze: das Testst\u00fcck bestand bei seiner h\u00f6chsten Geschwindigkeit "
         "mit einer Last von 0,52; auf der dichteren Testorgel: jede Pfeifenreihe 16-fach"},
        {1, 1, false, procedure::kStatusMeasured, "2,800  voices          measured"},
        {1, 4, false, procedure::kStatusFailed, "failed: audio dropouts at 3,011 voices (output_dropouts=3)"},
    };
    for (const Case& c : cases) {
        app::TestRecord r = finishedRecord(c.lang);
        procedure::StageRun& test6 = r.result.stages[2];
        ASSERT_EQ(test6.workers, 16u);
        test6.rankCopies = c.copies;
        test6.lowerBound = c.lowerBound;
        // Set in all cases, also where lowerBound is false; the rows expected to end in plain
        // "measured" or in the organ's note show that the load is then left out.
        test6.fastestLoad = 0.5249;
        test6.status = c.status;
        // The reason is stored with a plain 3011 and comes out as 3,011, so the report groups the
        // digits of numbers inside reasons too.
        if (c.status != procedure::kStatusMeasured) test6.reason = "audio dropouts at 3011 voices (output_dropouts=3)";
        const std::string report = app::buildReport(r);
        const std::size_t at = report.find("  Test 6 ");
        ASSERT_NE(at, std::string::npos);
        const std::string line6 = report.substr(at, report.find("\r\n", at) - at);
        EXPECT_TRUE(line6.ends_with(c.line6End)) << line6;
        // The other engine tests were measured on the organ as it is: the note is test 6's alone.
        const std::string note = c.lang == 1 ? "denser test organ" : "dichteren Testorgel";
        const std::size_t first = report.find(note);
        if (c.copies > 1 && c.status == procedure::kStatusMeasured) {
            EXPECT_GT(first, at);
            EXPECT_EQ(report.find(note, first + 1), std::string::npos);
        } else {
            // Covers two cases: a single copy, where there is nothing to tell, and the failed
            // test, which gave no figure to explain.
            EXPECT_EQ(first, std::string::npos);
        }

        const std::string json = app::buildJsonPayload(r);
        const std::size_t six = json.find("\"test\": 6,");
        ASSERT_NE(six, std::string::npos);
        // The JSON gives the number of copies in every case, including the failed one whose row is
        // silent about it.
        EXPECT_NE(json.find("\"rank_copies\": " + std::to_string(c.copies), six), std::string::npos);
    }
}

// A figure the player's voice pool ended is not taken for the processor's limit: its row and the
// answer say so with the pool's slots, and the JSON marks it for that test and the recommendation.
TEST(TextReport, AFigureTheVoicePoolCappedSaysSo) {
    // The cap is told twice in different words: briefly at the end of the answer, and in test 6's
    // row with the explanation that voices were stolen.
    for (const std::int32_t lang : {0, 1}) {
        app::TestRecord r = finishedRecord(lang);
        procedure::StageRun& test6 = r.result.stages[2];
        ASSERT_EQ(test6.workers, 16u);
        test6.poolCapped = true;
        // As with the lower bound, the recommendation has a mark of its own; the answer's wording
        // and the JSON's entry for test 10 are checked as well as the row.
        r.result.recPoolCapped = true;
        const std::string report = app::buildReport(r);
        const std::size_t at = report.find("  Test 6 ");
        const std::string line6 = report.substr(at, report.find("\r\n", at) - at);
        // The first blank line follows the title and the second follows the answer. The + 4 steps
        // over the first one's "\r\n\r\n", so the inner search finds the second, and the cut
        // leaves title and answer without a trailing break. That is what lets ends_with test the
        // last sentence.
        const std::string answer = report.substr(0, report.find("\r\n\r\n", report.find("\r\n\r\n") + 4));
        if (lang == 1) {
            EXPECT_TRUE(answer.ends_with("(80 % of the 2,800 voices of test 6, with 16 render workers at 256 frames = "
                                         "5.3 ms). The figure is capped by the player's voice pool (16,384 slots), not "
                                         "by the processor."))
                << answer;
            EXPECT_TRUE(line6.ends_with("2,800  voices          measured; capped by the player's voice pool (16,384 "
                                        "slots): it was full and voices were stolen, so the processor may play more"))
                << line6;
        } else {
            EXPECT_TRUE(answer.ends_with(" Der Wert ist durch den Stimmenvorrat des Players (16.384 Pl\u00e4tze) "
                                         "begrenzt, nicht durch den Prozessor."))
                << answer;
            EXPECT_TRUE(line6.ends_with("gemessen; begrenzt durch den Stimmenvorrat des Players (16.384 Pl\u00e4tze): "
                                        "er war voll und Stimmen wurden gestohlen, der Prozessor schafft vielleicht "
                                        "mehr"))
                << line6;
        }
        // Test 6's row alone.
        const std::string note = lang == 1 ? "it was full" : "er war voll";
        // The first and the last occurrence being the same means that the note stands once in the
        // report; the row check above has already shown that it is there.
        EXPECT_EQ(report.find(note), report.rfind(note));

        const std::string json = app::buildJsonPayload(r);
        std::vector<int> capped;
        for (std::size_t p = json.find("\"pool_capped\": true"); p != std::string::npos;
             p = json.find("\"pool_capped\": true", p + 1)) {
            // Looks backwards from each mark to the nearest "test" key, which belongs to the entry
            // the mark is in. This relies on the key being written before pool_capped within an
            // entry.
            const std::size_t test = json.rfind("\"test\": ", p);
            // The key with its colon and space is 8 characters long. Three characters are enough
            // for "10," and for "6," with what follows, as stoi stops at the first character that
            // is not a digit.
            capped.push_back(std::stoi(json.substr(test + 8, 3)));
        }
        // 10 is the entry of the recommendation. Comparing the whole list also proves that no
        // other test is marked.
        EXPECT_EQ(capped, (std::vector<int>{6, 10}));
    }
}

// Builds both lines from partly filled records, to show which pieces drop out when a value is
// missing and that no stray comma or label stays behind.
TEST(TextReport, TheAudioLineAndThePowerLineFromWhatIsKnown) {
    struct Case {
        const char* api;
        // An empty optional and a zero differ: a rate that is not known is left out, while a rate
        // of 0 is printed as "0 Hz".
        std::optional<std::uint32_t> frames, rate, latency;
        procedure::PowerState start, end;
        bool endKnown;
        const char* audio;
        const char* power;  // null: no power line
    };
    // In the report 3 with false reads "Balanced, on battery" and 5 with true reads "Best
    // performance, plugged in". The default state gives no text at all.
    const procedure::PowerState unknown{}, balancedBattery{3, false, true}, best{5, true, true};
    // 512 frames at 44,100 Hz last 11.6 ms. A rate of 0 allows no such division, so the latency is
    // dropped; a reported 12 ms wins over the 5.3 ms that 256 frames at 48,000 Hz would give. With
    // an empty api nothing is derived, although frames and rate are both there. An end state equal
    // to the start is not repeated.
    const Case cases[] = {
        // The server's period gives the latency when the host reported none.
        {"asio", 512, 44100, std::nullopt, unknown, unknown, false, "X (JACK), 44,100 Hz, latency 11.6 ms", nullptr},
        {"asio", 512, 0, std::nullopt, unknown, unknown, false, "X (JACK), 0 Hz", nullptr},
        {"asio", 256, 48000, 12, unknown, unknown, false, "X (JACK), 48,000 Hz, latency 12 ms", nullptr},
        {"wasapi-exclusive", std::nullopt, 48000, std::nullopt, unknown, unknown, false, "X (ALSA exclusive), 48,000 Hz",
         nullptr},
        {"mme", std::nullopt, std::nullopt, 40, unknown, unknown, false, "X (ALSA 16-bit), latency 40 ms", nullptr},
        {"", 256, 48000, std::nullopt, balancedBattery, balancedBattery, true, "X, 48,000 Hz", "Balanced, on battery"},
        {"", std::nullopt, std::nullopt, std::nullopt, balancedBattery, best, true, "X",
         "Balanced, on battery (at the end: Best performance, plugged in)"},
        // Only an end that is known and says something is added.
        {"", std::nullopt, std::nullopt, std::nullopt, unknown, best, false, "X", nullptr},
        {"", std::nullopt, std::nullopt, std::nullopt, unknown, best, true, "X",
         " (at the end: Best performance, plugged in)"},
    };
    for (const Case& c : cases) {
        app::TestRecord r;
        r.driver.push_back('X');  // assigning the literal trips a false overlap warning of the release compiler
        r.api = c.api;
        r.frames = c.frames;
        r.sampleRate = c.rate;
        r.latencyMs = c.latency;
        r.system.power = c.start;
        r.powerAtEnd = c.end;
        r.powerAtEndKnown = c.endKnown;
        const std::string report = app::buildReport(r);
        // The line break is part of the search, so a latency added where none is expected fails
        // the case.
        EXPECT_NE(report.find("Audio driver:     " + std::string(c.audio) + "\r\n"), std::string::npos)
            << c.audio << "\n" << report;
        // With no power text expected the label itself has to be missing, not just its value. The
        // case with an unknown start but a known end has nothing before the bracket, which is why
        // its expected text begins with a space.
        if (c.power != nullptr) EXPECT_NE(report.find("Power mode:       " + std::string(c.power) + "\r\n"), std::string::npos) << report;
        else EXPECT_EQ(report.find("Power mode"), std::string::npos) << report;
    }
}

// Calls the translation on its own, with reasons as they arrive from the host, to fix which ones
// are reworded and how missing numbers are shown.
TEST(TextReport, TheHostsSampleRateRefusalsBecomeAdvice) {
    struct Case {
        const char* reason;
        std::int32_t language;
        const char* expected;
    };
    // A translated reason loses everything around the marker, such as the "engine: " prefix, while
    // an unknown one comes back unchanged with it. In the third case device=1 stands before the
    // marker and is passed over for 96000, and organ=x is no number and becomes "?" in both
    // places; the later organ=2 does not replace it.
    const Case cases[] = {
        {"engine: ASIO sample rate rejected: organ=48000 device=44100", 1,
         "The JACK server did not switch to 48,000 Hz, the sample rate of the test data (it runs at 44,100 Hz). Set the "
         "JACK server's sample rate to 48,000 Hz and start the test again, or select ALSA."},
        {"ASIO sample rate rejected: organ=48000", 1,
         "The JACK server did not switch to 48,000 Hz, the sample rate of the test data (it runs at ? Hz). Set the JACK "
         "server's sample rate to 48,000 Hz and start the test again, or select ALSA."},
        // The first marker in the table decides, and the keys are looked for after it.
        {"device=1 ASIO sample rate unavailable: device=96000 organ=x ASIO sample rate rejected: organ=2", 1,
         "The JACK audio device cannot run at ? Hz, the sample rate of the test data (it currently runs at 96,000 Hz). "
         "Select a shared ALSA output (the system converts the sample rate) or use an audio device that supports ? "
         "Hz."},
        {"ASIO sample rate unavailable: organ=48000 device=44100", 0,
         "Das JACK-Audioger\u00e4t kann nicht mit 48.000 Hz arbeiten, der Abtastrate der Testdaten (es l\u00e4uft "
         "derzeit mit "
         "44.100 Hz). Bitte eine gemeinsame ALSA-Ausgabe w\u00e4hlen (das System rechnet die Abtastrate um) oder ein "
         "Audioger\u00e4t verwenden, das 48.000 Hz unterst\u00fctzt."},
        // The host's refusal before loading, in JACK's words; its period is another refusal.
        {"engine: Audio output: the JACK server runs at 44100 Hz; the organ needs 48000 Hz (start the server at "
         "48000 Hz, for example \"jackd -d alsa -r 48000 -p 256\")",
         1,
         "The JACK audio device cannot run at 48,000 Hz, the sample rate of the test data (it currently runs at 44,100 "
         "Hz). Select a shared ALSA output (the system converts the sample rate) or use an audio device that supports "
         "48,000 Hz."},
        {"the JACK server runs at a period of 512 frames; asioframes=256 asks for 256", 1,
         "the JACK server runs at a period of 512 frames; asioframes=256 asks for 256"},
        {"engine: Loader stopped", 1, "engine: Loader stopped"},
        {"", 1, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(app::translateHostError(c.reason, c.language), c.expected) << c.reason;
}

// The dash is three bytes in UTF-8 but one character, so a width of 4 needs three spaces; counting
// bytes would give one and shift the report's columns. A text longer than the width is returned
// whole, never cut, and an api name without a display name is returned as it is.
TEST(TextReport, PaddingCountsCharactersNotBytes) {
    EXPECT_EQ(app::padLeft("\u2013", 4), "   \u2013");
    EXPECT_EQ(app::padRight("gesch\u00e4tzt", 11), "gesch\u00e4tzt  ");  // nine characters
    EXPECT_EQ(app::padRight("a\U0001F3B9", 4), "a\U0001F3B9 ");  // two UTF-16 units
    EXPECT_EQ(app::padLeft("toolong", 3), "toolong");
    EXPECT_EQ(app::apiDisplayName("pulse", 1), "pulse");
}

}  // namespace
