/*
 * Pins the text writeTuningSettings produces, what readTuningSettings makes of good, out-of-range
 * and foreign texts, and how clampTranspose rounds and limits. The writer test compares whole
 * strings, so member order and number format count, and it feeds the text back through the reader.
 * The reader rows build documents with docWith and read them for kId over altered defaults, which
 * tells a fallback from a built-in value. A refused document gives back the caller's defaults,
 * while a faulty member of an accepted one is rounded, clamped or replaced by itself.
 */
#include "player/settings/tuning_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

using namespace sonnarius;
using namespace sonnarius::settings;

namespace {

const std::string kId = "manifest-v1-0123456789abcdef";

// The comma is added only when there are members, so docWith("") is still valid JSON holding just
// the header. The id goes in unescaped and must not contain quotes or backslashes.
std::string docWith(const std::string& members, const std::string& id = kId) {
    return "{\"format\":\"sonnarius-tuning-settings\",\"schemaVersion\":1,\"sampleSetId\":\"" + id + "\"" +
           (members.empty() ? "" : "," + members) + "}";
}

}  // namespace

TEST(TuningSettingsDocument, WriterGoldens) {
    EXPECT_EQ(settings::writeTuningSettings(settings::TuningSettings{}, kId),
              "{\"format\":\"sonnarius-tuning-settings\",\"schemaVersion\":1,\"sampleSetId\":\"" + kId +
                  "\",\"temperament\":\"original\",\"a1Mode\":\"original\",\"manualA1Hz\":440,"
                  "\"flueRandomPercent\":0,\"reedRandomPercent\":0,\"attractionRelativePercent\":100,"
                  "\"attractionTimeMs\":5000,\"windRelativePercent\":100,\"transpose\":0}\n");
    settings::TuningSettings s;
    s.temperament = "kellner";
    s.a1Mode = "manual";
    s.manualA1Hz = 442.5;
    s.transpose = -3;
    s.flueRandomPercent = 40;
    s.reedRandomPercent = 70;
    s.attractionRelativePercent = 150;
    s.attractionTimeMs = 1200;
    s.windRelativePercent = 0;
    // The quote in the id has to come out as \" or the document would end its string early.
    EXPECT_EQ(settings::writeTuningSettings(s, "set:a\"b"),
              "{\"format\":\"sonnarius-tuning-settings\",\"schemaVersion\":1,\"sampleSetId\":\"set:a\\\"b\","
              "\"temperament\":\"kellner\",\"a1Mode\":\"manual\",\"manualA1Hz\":442.5,\"flueRandomPercent\":40,"
              "\"reedRandomPercent\":70,\"attractionRelativePercent\":150,\"attractionTimeMs\":1200,"
              "\"windRelativePercent\":0,\"transpose\":-3}\n");
    EXPECT_EQ(settings::readTuningSettings(settings::writeTuningSettings(s, kId), kId, settings::TuningSettings{}, {}),
              s);
    // Comparing the text after a second pass also catches a value that reads back equal but is
    // printed differently.
    const std::string text = settings::writeTuningSettings(s, kId);
    EXPECT_EQ(
        settings::writeTuningSettings(settings::readTuningSettings(text, kId, settings::TuningSettings{}, {}), kId),
        text);  // byte for byte
    // The digits are cut by rounding, 443.123456789 to 443.12346. The comma in the searched text
    // proves that no further digit follows.
    s.manualA1Hz = 443.123456789;
    EXPECT_NE(writeTuningSettings(s, kId).find("\"manualA1Hz\":443.12346,"), std::string::npos);
}

TEST(TuningSettingsDocument, ReaderTable) {
    // These values differ from the built-in ones (415 against 440 Hz, 3000 against 5000 ms), so a
    // row can see which of the two a fallback used.
    settings::TuningSettings defaults;
    defaults.transpose = 5;
    defaults.temperament = "equal";
    defaults.manualA1Hz = 415;
    defaults.attractionTimeMs = 3000;
    // The reader accepts a custom temperament only if its id is in this list: "custom-mine" is
    // kept, "custom-gone" falls back to "equal".
    std::vector<settings::CustomTemperament> customs(1);
    customs[0].id = "custom-mine";
    using Check = std::function<bool(const settings::TuningSettings&)>;
    struct Row {
        std::string text;
        Check check;
    };
    // The members follow different rules. A manual A1 outside its range is dropped for the default
    // (500.5 gives 415, not 500), while percentages and transpose are clamped (999 gives 200, 40
    // gives 12). Halves round away from zero for transpose, but the random percentages lose their
    // fraction: 99.9 gives 99. Mode names are case-sensitive.
    const Row rows[] = {
        {docWith("\"manualA1Hz\":500"), [](auto& s) { return s.manualA1Hz == 500; }},
        {docWith("\"manualA1Hz\":500.5"), [](auto& s) { return s.manualA1Hz == 415; }},
        {docWith("\"manualA1Hz\":349"), [](auto& s) { return s.manualA1Hz == 415; }},
        {docWith("\"attractionRelativePercent\":150.5"), [](auto& s) { return s.attractionRelativePercent == 151; }},
        {docWith("\"attractionRelativePercent\":-150.5"), [](auto& s) { return s.attractionRelativePercent == 0; }},
        {docWith("\"attractionRelativePercent\":\"7\""), [](auto& s) { return s.attractionRelativePercent == 100; }},
        {docWith("\"windRelativePercent\":999"), [](auto& s) { return s.windRelativePercent == 200; }},
        {docWith("\"attractionTimeMs\":2500.5"), [](auto& s) { return s.attractionTimeMs == 2501; }},
        {docWith(""), [](auto& s) { return s.attractionTimeMs == 3000 && s.flueRandomPercent == 0; }},
        {docWith("\"flueRandomPercent\":99.9,\"reedRandomPercent\":150"),
         [](auto& s) { return s.flueRandomPercent == 99 && s.reedRandomPercent == 100; }},
        {docWith("\"transpose\":7.5"), [](auto& s) { return s.transpose == 8; }},
        {docWith("\"transpose\":-7.5"), [](auto& s) { return s.transpose == -8; }},
        {docWith("\"transpose\":40"), [](auto& s) { return s.transpose == 12; }},
        {docWith(""), [](auto& s) { return s.transpose == 0; }},  // absent: 0 even over a default of 5
        {docWith("\"temperament\":\"werckmeister-iii\""), [](auto& s) { return s.temperament == "werckmeister-iii"; }},
        {docWith("\"temperament\":\"original\""), [](auto& s) { return s.temperament == "original"; }},
        {docWith("\"temperament\":\"custom-mine\""), [](auto& s) { return s.temperament == "custom-mine"; }},
        {docWith("\"temperament\":\"custom-gone\""), [](auto& s) { return s.temperament == "equal"; }},
        {docWith("\"a1Mode\":\"fixed440\""), [](auto& s) { return s.a1Mode == "fixed440"; }},
        {docWith("\"a1Mode\":\"Fixed440\""), [](auto& s) { return s.a1Mode == "original"; }},
        // Foreign, malformed or another format: the defaults unchanged, transpose included.
        {docWith("\"transpose\":1", "set:other"), [&](auto& s) { return s == defaults; }},
        {"{\"format\":\"x\",\"sampleSetId\":\"" + kId + "\"}", [&](auto& s) { return s == defaults; }},
        {"{\"format\":\"sonnarius-tuning-settings\"}", [&](auto& s) { return s == defaults; }},
        {"[]", [&](auto& s) { return s == defaults; }},
        {docWith("\"transpose\":1").substr(0, 40), [&](auto& s) { return s == defaults; }},
    };
    for (const Row& r : rows)
        EXPECT_TRUE(r.check(settings::readTuningSettings(r.text, kId, defaults, customs))) << r.text;
}

TEST(ClampTranspose, RoundsHalvesAwayFromZeroWithinAnOctave) {
    EXPECT_EQ(settings::clampTranspose(0.5), 1);
    EXPECT_EQ(settings::clampTranspose(-0.5), -1);
    EXPECT_EQ(settings::clampTranspose(0.49), 0);
    EXPECT_EQ(settings::clampTranspose(-13), -12);
    // Values that are not finite give 0 and not the nearest limit, so infinity does not end up at
    // 12 as 13 does.
    EXPECT_EQ(settings::clampTranspose(std::nan("")), 0);
    EXPECT_EQ(settings::clampTranspose(INFINITY), 0);
}

// Moved with the one transposition limit that key routing and the tuning settings share.
TEST(ClampTranspose, Table) {
    const double inf = std::numeric_limits<double>::infinity();
    // Rounding and limit work together here: 12.4 rounds to 12 and is in range, 13 is cut to 12,
    // and -2.5 goes to -3.
    const std::pair<double, int> rows[] = {
        {0.0, 0},   {2.0, 2},     {2.5, 3}, {-2.5, -3}, {0.49, 0},         {12.4, 12},
        {13.0, 12}, {-40.0, -12}, {inf, 0}, {-inf, 0},  {std::nan(""), 0},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(settings::clampTranspose(in), out) << in;
}
