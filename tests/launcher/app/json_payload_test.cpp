/*
 * Compares the JSON text from buildJsonPayload and PayloadWriter with expected text, down to
 * indents, decimals and line ends. The record tests start from finishedRecord(), change some of
 * its fields, and then either compare the payload as a whole with kGoldenPayload or pick lines out
 * of it with memberLine. The writer tests drive PayloadWriter by itself, so a formatting error
 * shows there without a record in the way. Both whole-payload tests hold a OneHourEast, because
 * the expected local time runs an hour ahead of the UTC one. A change to a key, its place or its
 * decimals needs the golden text changed with it.
 */
#include "launcher/app/json_payload.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>

#include "platform/text.h"
#include "tests/launcher/app/result_record.h"
#include "tests/support/common/temp_folder.h"

namespace {

namespace app = sonnarius::app;
namespace procedure = sonnarius::procedure;
using sonnarius::app::testing::finishedRecord;
using sonnarius::app::testing::OneHourEast;

// Every key in its place and every figure of the finished test: what a results service reads.
const char* const kGoldenPayload = R"golden({
  "format": "sonnarius-perftest/2",
  "catalog": 3,
  "tool_version": "1.0.0",
  "engine_version": "perftest-0fa2ddf",
  "lang": "en",
  "date_utc": "2026-11-22T15:29:07Z",
  "date_local": "2026-11-22 16:29",
  "duration_s": 1884,
  "cancelled": false,
  "incomplete": null,
  "tester_name": "Anna \"Orgel\" M\u00fcller",
  "tester_email": "anna@example.org",
  "system": {
    "cpu": "Test CPU 8-Core",
    "cores_physical": 8,
    "cores_logical": 16,
    "cores_efficiency": 0,
    "ram_total_gb": 31.9,
    "ram_free_gb_at_start": 27.4,
    "ram_speed_mts": 5600,
    "ram_modules": 2,
    "ram_type": "DDR5",
    "disk_model": "Test NVMe 2TB",
    "disk_bus": "NVMe",
    "disk_type": "SSD",
    "disk_free_gb": 1234,
    "test_drive": "/home",
    "os": "Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)",
    "power_mode": "balanced",
    "power_source": "ac",
    "power_mode_end": "max_performance",
    "power_source_end": "ac",
    "has_battery": true
  },
  "audio": {
    "driver": "JACK: default (2 playback ports)",
    "api": "asio",
    "frames": 256,
    "sample_rate": 48000,
    "frames_min": null,
    "frames_max": null,
    "frames_preferred": null,
    "latency_ms": null
  },
  "audio_timing": {
    "idle_measured": false,
    "idle_frames": null,
    "idle_seconds": null,
    "idle_callbacks": null,
    "idle_periods": null,
    "idle_engine_stalled": null,
    "idle_cut_short": null,
    "idle_dropouts": null,
    "idle_dropouts_per_minute": null,
    "idle_over_budget": null,
    "idle_peak_permille": null,
    "idle_reason": null,
    "limited_by_idle_dropouts": false,
    "realtime_threads_allowed": null,
    "jack_server_realtime": null
  },
  "tests": [
    {
      "test": 1,
      "status": "ok",
      "reason": null,
      "value": 1812.500,
      "detail": [8.3014,4.6900],
      "series": [],
      "runs": [],
      "name": "Writing the test data",
      "unit": "MiB/s",
      "lower_bound": false,
      "fastest_run_load": null,
      "rank_copies": 1,
      "pool_capped": false,
      "incomplete": false
    },
    {
      "test": 2,
      "status": "ok",
      "reason": null,
      "value": 41500.400,
      "detail": [16.0000,8.0000,42000.0000,41500.4000,41500.0000,648.4500,1.2500,3.5000,-1.0000,0.0000,0.0000,0.0000],
      "series": [41000,42000],
      "runs": [],
      "name": "Reading 16 KiB blocks, 8 threads",
      "unit": "reads/s",
      "lower_bound": false,
      "fastest_run_load": null,
      "rank_copies": 1,
      "pool_capped": false,
      "incomplete": false
    },
    {
      "test": 3,
      "status": "ok",
      "reason": null,
      "value": 2300.250,
      "detail": [256.0000,4.0000,9000.0000,9000.0000,9000.0000,2300.2500,4.0000,9.0000,12.0000,1.0000,3.0000,2.0000],
      "series": [9000],
      "runs": [],
      "name": "Reading 256 KiB blocks, 4 threads",
      "unit": "MiB/s",
      "lower_bound": false,
      "fastest_run_load": null,
      "rank_copies": 1,
      "pool_capped": false,
      "incomplete": false
    },
    {
      "test": 4,
      "status": "ok",
      "reason": null,
      "value": 1520.400,
      "detail": [8.0000,256.0000,1520.4000,42.5000,1.0000,0.0500,2.1333,0.0120,0.9910,1.0200],
      "series": [],
      "runs": [],
      "name": "Polyphony, about half the threads",
      "unit": "voices",
      "lower_bound": false,
      "fastest_run_load": null,
      "rank_copies": 1,
      "pool_capped": false,
      "incomplete": false
    },
    {
      "test": 5,
      "status": "ok",
      "reason": null,
      "value": 2301.600,
      "detail": [13.0000,256.0000,2301.6000,42.5000,0.0000,0.0500,2.1333,0.0120,0.9910,1.0200],
      "series": [],
      "runs": [],
      "name": "Polyphony, about 4/5 of the threads",
      "unit": "voices",
      "lower_bound": false,
      "fastest_run_load": null,
      "rank_copies": 1,
      "pool_capped": false,
      "incomplete": false
    },
    {
      "test": 6,
      "status": "ok",
      "reason": null,
      "value": 2800.500,
      "detail": [16.0000,256.0000,2800.5000,42.5000,1.0000,0.0500,2.1333,0.0120,0.9910,1.0200],
      "series": [],
      "runs": [[40.000,2790.000,0.610,0.830,1.000,1.000],[44.000,3011.000,0.610,1.020,0.000,0.000]],
      "name": "Polyphony, all threads",
      "unit": "voices",
      "lower_bound": false,
      "fastest_run_load": null,
      "rank_copies": 1,
      "pool_capped": false,
      "incomplete": false
    },
    {
      "test": 7,
      "status": "ok",
      "reason": null,
      "value": 3100.000,
      "detail": [16.0000,512.0000,3100.0000,42.5000,1.0000,0.0500,4.2667,0.0120,0.9910,1.0200],
      "series": [],
      "runs": [],
      "name": "Polyphony, doubled buffer",
      "unit": "voices",
      "lower_bound": false,
      "fastest_run_load": null,
      "rank_copies": 1,
      "pool_capped": false,
      "incomplete": false
    },
    {
      "test": 8,
      "status": "ok",
      "reason": null,
      "value": 2500.700,
      "detail": [16.0000,256.0000,2600.0000,9000.2000,3.2000,2.0000,1.0000,0.8000,4.5000],
      "series": [120,133],
      "runs": [],
      "name": "Streaming from the drive",
      "unit": "voices",
      "lower_bound": false,
      "fastest_run_load": null,
      "rank_copies": 1,
      "pool_capped": false,
      "incomplete": false
    },
    {
      "test": 9,
      "status": "failed",
      "reason": "ASIO sample rate rejected: organ=48000 device=44100",
      "value": null,
      "detail": [16.0000,256.0000,null,70.0000,90.0000,null,12.5000,2.0000],
      "series": [],
      "runs": [],
      "name": "Held keys",
      "unit": "voices",
      "lower_bound": false,
      "fastest_run_load": null,
      "rank_copies": 1,
      "pool_capped": false,
      "incomplete": false
    },
    {
      "test": 10,
      "status": "ok",
      "reason": null,
      "value": null,
      "detail": [16.0000,256.0000,0.0310,2800.5000,2240.0000,2.1300,0.0500,1.0000,2500.7000,0.0000,8.5000,16384.0000,8.0000,13.0000,16.0000,null],
      "series": [],
      "runs": [],
      "name": "Recommendation",
      "unit": "voices",
      "lower_bound": false,
      "fastest_run_load": null,
      "rank_copies": 1,
      "pool_capped": false,
      "incomplete": false
    }
  ]
}
)golden";

std::string withName(std::string text) {
    // The name's umlaut as UTF-8 bytes, copied unchanged.
    const std::string marker = "M\\u00fcller";
    // The text must contain the marker: without it find gives npos, and replace throws
    // std::out_of_range.
    text.replace(text.find(marker), marker.size(), "M\u00fcller");
    return text;
}

TEST(JsonPayload, TheWholePayloadOfAFinishedTest) {
    OneHourEast zone;
    EXPECT_EQ(app::buildJsonPayload(finishedRecord()), withName(kGoldenPayload));
}

// The German expectation is the English text with three swaps, so a further difference between the
// languages fails the comparison. The test names and units therefore have to stay English in a
// German payload too.
TEST(JsonPayload, AGermanRecordDiffersOnlyInTheLanguageAndTheLocalDate) {
    OneHourEast zone;
    std::string expected = withName(kGoldenPayload);
    const auto swap = [&](const std::string& from, const std::string& to) {
        ASSERT_NE(expected.find(from), std::string::npos) << from;
        expected.replace(expected.find(from), from.size(), to);
    };
    swap("\"lang\": \"en\"", "\"lang\": \"de\"");
    swap("\"date_local\": \"2026-11-22 16:29\"", "\"date_local\": \"22.11.2026 16:29\"");
    // The texts are in the record's language throughout, its keys and status words as they are: the
    // host's reason stood in English beside the German report.
    swap("\"reason\": \"ASIO sample rate rejected: organ=48000 device=44100\"",
         "\"reason\": \"ASIO-Abtastrate abgelehnt: Orgel 48.000 Hz, Ger\u00e4t 44.100 Hz\"");
    EXPECT_EQ(app::buildJsonPayload(finishedRecord(0)), expected);
}

// The text of one member, from its key to the end of its line.
std::string memberLine(const std::string& payload, const std::string& key) {
    // The quotes and the colon are part of the search, so "frames" finds neither "idle_frames" nor
    // "frames_min". The first match wins: for a key that the test entries repeat, such as
    // "status", the caller has to cut the payload down first.
    const std::size_t at = payload.find("\"" + key + "\": ");
    if (at == std::string::npos) return "<missing " + key + ">";
    // The comma at the end of the line stays in the result. An expected line thus also tells
    // whether the member is the last of its object: "latency_ms" and "has_battery" have no comma.
    return payload.substr(at, payload.find('\n', at) - at);
}

// The record says "unknown" in several ways: an empty text, an empty optional, NaN, a zero or a
// separate flag. Each of these must arrive as null rather than as "" or 0.
TEST(JsonPayload, UnknownFiguresAreNullAndZeroCountsAreKeptWhereTheyMeanSomething) {
    app::TestRecord r = finishedRecord();
    r.engineVersion.clear();
    r.testerName.clear();
    r.testerEmail.clear();
    r.durationS = std::numeric_limits<double>::quiet_NaN();
    // No machine has zero physical cores, so 0 means unknown here and gives null. Zero efficiency
    // cores is a true answer for many processors, so that 0 is written as it is.
    r.system.coresPhysical = 0;
    r.system.coresEfficiency = 0;
    r.system.ramTotalGb.reset();
    r.system.ramSpeedMts.reset();
    r.system.diskModel.clear();
    // Mode 0 and the empty optional for the source give null, while false for the battery is a
    // known answer and is written as false.
    r.system.power = {0, std::nullopt, false};
    // The end state from finishedRecord, max_performance on ac, is still in the record; the flag
    // alone has to turn both end members into null.
    r.powerAtEndKnown = false;
    r.api.clear();
    r.frames.reset();
    // The opposite case: the golden text has null for the latency, and once the record holds a
    // figure it appears, here without decimals.
    r.latencyMs = 12;
    const std::string payload = app::buildJsonPayload(r);
    const struct {
        const char* key;
        const char* line;
    } cases[] = {
        {"engine_version", "\"engine_version\": null,"},
        {"tester_name", "\"tester_name\": null,"},
        {"tester_email", "\"tester_email\": null,"},
        {"duration_s", "\"duration_s\": null,"},
        {"cores_physical", "\"cores_physical\": null,"},
        {"cores_efficiency", "\"cores_efficiency\": 0,"},
        {"ram_total_gb", "\"ram_total_gb\": null,"},
        {"ram_speed_mts", "\"ram_speed_mts\": null,"},
        {"disk_model", "\"disk_model\": null,"},
        {"power_mode", "\"power_mode\": null,"},
        {"power_source", "\"power_source\": null,"},
        {"power_mode_end", "\"power_mode_end\": null,"},
        {"power_source_end", "\"power_source_end\": null,"},
        {"has_battery", "\"has_battery\": false"},
        {"api", "\"api\": null,"},
        {"frames", "\"frames\": null,"},
        {"latency_ms", "\"latency_ms\": 12"},
    };
    for (const auto& c : cases) EXPECT_EQ(memberLine(payload, c.key), c.line) << c.key;
}

TEST(JsonPayload, AnEndStateOfUnknownSourceKeepsItsModeAndTheBatteryComesFromTheStart) {
    app::TestRecord r = finishedRecord();
    r.system.power = {1, false, true};
    // Mode 4 is written as "high_performance" although the source is unknown, so the two members
    // are judged apart. The battery flag differs from the one in system.power, so has_battery
    // shows which of the two states it comes from.
    r.powerAtEnd = {4, std::nullopt, false};
    const std::string payload = app::buildJsonPayload(r);
    EXPECT_EQ(memberLine(payload, "power_source"), "\"power_source\": \"battery\",");
    EXPECT_EQ(memberLine(payload, "power_mode_end"), "\"power_mode_end\": \"high_performance\",");
    EXPECT_EQ(memberLine(payload, "power_source_end"), "\"power_source_end\": null,");
    EXPECT_EQ(memberLine(payload, "has_battery"), "\"has_battery\": true");
}

TEST(JsonPayload, ACancelledTestIsAbortedWithTheUsersWordsAndALineBreakIsEscaped) {
    app::TestRecord r = finishedRecord();
    r.cancelled = true;
    r.result.holdStatus = procedure::kStatusFailed;
    r.result.holdReason = "engine stopped\nat 14:02";
    const std::string payload = app::buildJsonPayload(r);
    EXPECT_EQ(memberLine(payload, "cancelled"), "\"cancelled\": true,");
    // The search runs over the whole payload because "reason" occurs in every test entry and
    // memberLine would stop at the first. The line break in the record must arrive as a backslash
    // and an n, as JSON allows no raw control character in a string.
    EXPECT_NE(payload.find("\"reason\": \"engine stopped\\nat 14:02\","), std::string::npos) << payload;
    // The summary keeps the recommendation the tests it rests on gave; without one it is aborted
    // with the cancel's words (it once said "reason": null).
    const std::size_t last = payload.find("\"test\": 10,");
    ASSERT_NE(last, std::string::npos);
    // Test 10 is the last entry, so cutting the payload at its start leaves one "status" for
    // memberLine to find.
    EXPECT_EQ(memberLine(payload.substr(last), "status"), "\"status\": \"ok\",");
    // Both figures at zero make a record without a recommendation. Nothing else changes, so the
    // switch from "ok" to "aborted" comes from these two fields in a cancelled record.
    r.result.recValue = 0.0;
    r.result.recVoices = 0.0;
    const std::string unanswered = app::buildJsonPayload(r);
    const std::size_t summary = unanswered.find("\"test\": 10,");
    ASSERT_NE(summary, std::string::npos);
    EXPECT_EQ(memberLine(unanswered.substr(summary), "status"), "\"status\": \"aborted\",");
    EXPECT_EQ(memberLine(unanswered.substr(summary), "reason"), "\"reason\": \"cancelled by the user\",");
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3, where printf in glibc rounds the tie to
// the even 2. A value that rounds to zero loses its sign, so -0.0004 with 3 decimals is "0.000".
// 1e20 is beyond an unsigned 64-bit integer, which ends near 1.8e19, and still has to come out
// digit for digit. Infinities and NaN have no form in JSON and become null.
TEST(PayloadWriter, NumbersRoundHalvesAwayFromZeroWithoutNegativeZeroOrExponent) {
    const struct {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {1884.4, 0, "1884"},
        {31.85, 1, "31.9"},
        {1812.5, 3, "1812.500"},
        {0.0, 4, "0.0000"},
        {-0.0004, 3, "0.000"},
        {-0.0, 0, "0"},
        {-2.5, 0, "-3"},
        {2.5, 0, "3"},
        {-1.25, 1, "-1.3"},
        {1e20, 0, "100000000000000000000"},
        {std::numeric_limits<double>::infinity(), 2, "null"},
        {-std::numeric_limits<double>::infinity(), 2, "null"},
        {std::numeric_limits<double>::quiet_NaN(), 0, "null"},
    };
    for (const auto& c : cases) {
        app::PayloadWriter w;
        w.writeNumber(c.value, c.decimals);
        EXPECT_EQ(w.text(), c.text) << c.value << " with " << c.decimals;
    }
    // A figure too large to scale is still written in full, never as "inf".
    app::PayloadWriter huge;
    huge.writeNumber(1e300, 4);
    // Just the two ends of the number are checked: the double nearest to 1e300 is not an exact
    // power of ten, so the digits after the first are not all zeros.
    EXPECT_EQ(huge.text().substr(0, 2), "10");
    EXPECT_EQ(huge.text().substr(huge.text().size() - 5), ".0000");
    EXPECT_EQ(huge.text().find_first_of("eE"), std::string::npos);
}

TEST(PayloadWriter, StringsEscapeQuotesBackslashesAndControlBytesOnly) {
    app::PayloadWriter w;
    w.writeString(std::string("a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f\xc3\xa4", 17));
    EXPECT_EQ(w.text(), "\"a\\\"b\\\\c/d\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa4\"");
    app::PayloadWriter nul;
    nul.writeString(std::string_view("x\0y", 3));
    EXPECT_EQ(nul.text(), "\"x\\u0000y\"");
}

// Each byte that is no part of a UTF-8 character becomes U+FFFD; characters stay as they are.
TEST(PayloadWriter, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    // Replacement goes byte by byte, not by sequence: the three bytes of the surrogate give three
    // U+FFFD, the overlong slash gives two. Some literals are split because a hex escape runs on
    // over hex digits: without the gap, \xfe would swallow the D and e of Debian.
    const struct {
        std::string bytes;
        std::string json;
    } cases[] = {
        {"M\xfcller", "\"M\xEF\xBF\xBDller\""},                      // Latin-1
        {"\xff\xfe" "Debian", "\"\xEF\xBF\xBD\xEF\xBF\xBD" "Debian\""},  // a UTF-16 byte-order mark
        {"a\xc3", "\"a\xEF\xBF\xBD\""},                              // a character cut off
        {"\xc0\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                // an overlong '/'
        {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
        {"\"\xfc\n", "\"\\\"\xEF\xBF\xBD\\n\""},                   // escapes still apply
        {"J\xc3\xb6rg \xF0\x9D\x84\x9E", "\"J\xc3\xb6rg \xF0\x9D\x84\x9E\""},  // valid: unchanged
    };
    for (const auto& c : cases) {
        app::PayloadWriter w;
        w.writeString(c.bytes);
        EXPECT_EQ(w.text(), c.json) << c.bytes;
    }
}

// Texts of the system (a path, the os-release name) reach the payload as they were read; the
// payload is valid UTF-8 whatever they held.
TEST(JsonPayload, SystemTextsInAnotherEncodingStillGiveValidUtf8) {
    app::TestRecord r = finishedRecord();
    r.system.testDrive = "/home/M\xfcller";
    r.system.os = "\xff\xfe" "Debian GNU/Linux 12";
    // 0xe9 would open a three-byte character in UTF-8, and in the payload the closing quote
    // follows it. That quote has to survive as the end of the string.
    r.system.diskModel = "Disk \xe9";
    r.result.holdStatus = procedure::kStatusFailed;
    r.result.holdReason = "engine: cannot open /home/M\xfcller/x";
    const std::string payload = app::buildJsonPayload(r);
    // An empty result is read as a refusal; the payload itself is not empty, so emptiness cannot
    // come from the input. This also covers the disk model and the reason, which have no line
    // check of their own.
    EXPECT_FALSE(sonnarius::utf8ToWideStrict(payload).empty()) << "not valid UTF-8";
    EXPECT_EQ(memberLine(payload, "test_drive"), "\"test_drive\": \"/home/M\xEF\xBF\xBDller\",");
    EXPECT_EQ(memberLine(payload, "os"), "\"os\": \"\xEF\xBF\xBD\xEF\xBF\xBD" "Debian GNU/Linux 12\",");
}

TEST(PayloadWriter, ContainersIndentTwoBlanksPerLevelAndEmptyOnesStayOnTheirLine) {
    app::PayloadWriter w;
    w.beginObject();
    w.writeKey("empty");
    w.beginObject();
    w.closeContainer('}');
    w.writeKey("list");
    w.beginArray();
    // In an array the caller announces each element with nextItem; in an object writeKey and the
    // member calls need no such step before them.
    w.nextItem();
    w.beginObject();
    w.numberMember("x", 1.5, 1);
    w.writeKey("row");
    // A row of numbers stays on one line, and NaN becomes null rather than being left out, so the
    // later figures keep their positions.
    w.numberArray({16.0, std::numeric_limits<double>::quiet_NaN(), 2.0}, 4);
    w.closeContainer('}');
    w.nextItem();
    w.beginArray();
    w.closeContainer(']');
    w.closeContainer(']');
    w.nullMember("none");
    // A double cannot hold 2^64 - 1 and would round it up to 18446744073709551616, so this count
    // must not pass through writeNumber.
    w.unsignedMember("n", 18446744073709551615ull);
    w.textMember("blank", "");
    w.closeContainer('}');
    // The text ends at the last brace with no line break. The golden payload does end with one, so
    // that break comes on top of what closeContainer writes.
    EXPECT_EQ(w.text(),
              "{\n"
              "  \"empty\": {},\n"
              "  \"list\": [\n"
              "    {\n"
              "      \"x\": 1.5,\n"
              "      \"row\": [16.0000,null,2.0000]\n"
              "    },\n"
              "    []\n"
              "  ],\n"
              "  \"none\": null,\n"
              "  \"n\": 18446744073709551615,\n"
              "  \"blank\": null\n"
              "}");
}

}  // namespace
