/*
 * Checks how the organ's JSON text becomes swell boxes and damper settings, and which message a
 * bad one gives. box and enclosures assemble the text from raw JSON fragments, so a test can put a
 * wrong type or value in one place and leave the rest valid. loadEnclosures takes that text with
 * the organ's perspective ids, whose order fixes the index of a box's perspectives. Boxes are
 * strict, as a faulty entry throws, while a rank with an unusable damper is mostly just passed
 * over.
 */
#include "player/organ/enclosures.h"

#include "common/json_parser.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace sonnarius;
using namespace sonnarius::organ;

namespace {

// The expression goes in unquoted, so the caller decides its JSON type: 1 gives a number and
// "\"3\"" a string. The default perspectives fit the ids c and r that loadError passes.
std::string box(
    const std::string& id, const std::string& expr, const std::string& extra = "",
    const std::string& perspectives = R"({"c": {"gainDb": -10, "highShelfGainDb": -6, "highShelfFreqHz": 2000},
                                                     "r": {"gainDb": 0, "highShelfGainDb": -60, "highShelfFreqHz": 20000}})") {
    return "{\"id\": \"" + id + "\", \"positionPath\": \"swell_" + id + ".position\", \"rankExpression\": " + expr +
           (extra.empty() ? "" : ", " + extra) + ", \"perspectives\": " + perspectives + "}";
}

std::string enclosures(const std::vector<std::string>& boxes) {
    std::string out = "{\"enclosures\": [";
    for (std::size_t i = 0; i < boxes.size(); ++i) out += (i ? "," : "") + boxes[i];
    return out + "]}";
}

// An empty result means the text loaded, which the error table uses for its one valid row.
std::string loadError(const std::string& text, const std::vector<std::string>& ids = {"c", "r"}) {
    try {
        organ::loadEnclosures(text, ids);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(LoadEnclosures, ReadsBoxesInOrderWithDefaultsBeyondTheOrgansPerspectives) {
    const auto boxes =
        organ::loadEnclosures(enclosures({box("sw", "1", "\"name\": \"Swell\""), box("off", "2", "\"enabled\": false"),
                                          box("kept", "2.9", "\"enabled\": 0")}),
                              {"c", "r"});
    // The box with enabled false is left out, so "kept" moves up to index 1.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].id, "sw");
    EXPECT_EQ(boxes[0].name, "Swell");
    EXPECT_EQ(boxes[0].positionPath, "swell_sw.position");
    EXPECT_EQ(boxes[0].rankExpression, 1);
    EXPECT_EQ(boxes[0].perspective[0].gainDb, -10);
    EXPECT_EQ(boxes[0].perspective[1].highShelfGainDb, -60);
    EXPECT_EQ(boxes[0].perspective[1].highShelfFreqHz, 20000);
    // Two ids were given, so index 2 has no perspective of the organ and keeps its defaults: no
    // gain, no shelf gain, 3000 Hz.
    EXPECT_EQ(boxes[0].perspective[2].gainDb, 0);
    EXPECT_EQ(boxes[0].perspective[2].highShelfGainDb, 0);
    EXPECT_EQ(boxes[0].perspective[2].highShelfFreqHz, 3000);
    EXPECT_EQ(boxes[1].id, "kept");  // only the bool false disables
    // The fraction is cut off, not rounded: 2.9 becomes 2.
    EXPECT_EQ(boxes[1].rankExpression, 2);
    EXPECT_TRUE(organ::loadEnclosures("{}", {"c"}).empty());
}

TEST(LoadEnclosures, ErrorTable) {
    // Values still accepted: a gain of -90 or 0 and a shelf frequency of 40 Hz. The rows further
    // down go just past such values with 0.1 and 39.9.
    const std::string okP =
        R"({"c": {"gainDb": -90, "highShelfGainDb": 0, "highShelfFreqHz": 40}, "r": {"gainDb": 0, "highShelfGainDb": 0, "highShelfFreqHz": 40}})";
    struct Row {
        std::string text;
        std::string error;
    };
    // Disabled boxes count towards the limit of four, so four enabled and one disabled are
    // refused. Expressions are compared after their fraction is cut: 2 and 2.9 clash as 2, and 0.5
    // becomes 0, which is not positive. Perspectives are checked in the order of the ids, so a
    // fault in c is reported before the malformed r.
    const Row rows[] = {
        {enclosures({box("a", "1", "", okP)}), ""},
        {enclosures({box("a", "1"), box("b", "2"), box("c", "3"), box("d", "4"), box("e", "5", "\"enabled\": false")}),
         "Maximum 4 Schwellwerke unterstützt"},
        {enclosures({box("a", "2"), box("b", "2.9")}), "Schwellwerk IDs and Rank.expression must be unique"},
        {enclosures({box("a", "1"), box("a", "2")}), "Schwellwerk IDs and Rank.expression must be unique"},
        {enclosures({box("a", "0.5")}), "Schwellwerk requires id, positionPath and positive rankExpression"},
        {enclosures({box("a", "\"3\"")}), "Schwellwerk requires id, positionPath and positive rankExpression"},
        {enclosures({box("", "1")}), "Schwellwerk requires id, positionPath and positive rankExpression"},
        {enclosures({"{\"id\": \"a\", \"rankExpression\": 1, \"perspectives\": {}}"}),
         "Schwellwerk requires id, positionPath and positive rankExpression"},
        {enclosures({"{\"id\": \"a\", \"positionPath\": \"p\", \"rankExpression\": 1}"}),
         "Schwellwerk needs perspectives object"},
        {enclosures({box("a", "1", "", R"({"c": {"gainDb": 0, "highShelfGainDb": 0, "highShelfFreqHz": 40}})")}),
         "Schwellwerk missing perspective r"},
        {enclosures({box("a", "1", "", R"({"c": {"gainDb": 0, "highShelfGainDb": 0}, "r": 1})")}),
         "Incomplete Schwellwerk parameters: c"},
        {enclosures(
             {box("a", "1", "", R"({"c": {"gainDb": 0, "highShelfGainDb": 0, "highShelfFreqHz": 39.9}, "r": 1})")}),
         "Schwellwerk parameters out of range: c"},
        {enclosures(
             {box("a", "1", "", R"({"c": {"gainDb": 0.1, "highShelfGainDb": 0, "highShelfFreqHz": 40}, "r": 1})")}),
         "Schwellwerk parameters out of range: c"},
        {enclosures(
             {box("a", "1", "", R"({"c": {"gainDb": 0, "highShelfGainDb": -60.5, "highShelfFreqHz": 40}, "r": 1})")}),
         "Schwellwerk parameters out of range: c"},
        {enclosures({"7"}), "Invalid enclosure entry"},
        {"{\"enclosures\": {}}", "enclosures must be an array"},
        {"[]", "Expected JSON object"},
    };
    for (const Row& r : rows) EXPECT_EQ(loadError(r.text), r.error) << r.text;
}

TEST(LoadDamperSettings, Table) {
    const auto dampers = organ::loadDamperSettings(parseJson(R"({"ranks": [
        {"id": 1, "damper": {"decayMs": 120, "enablePath": "damper.on"}},
        {"id": 2.7, "damper": {"decayMs": 5, "enablePath": 3}},
        {"id": 3, "damper": {"decayMs": 0}},
        {"id": 4, "damper": {"decayMs": "80"}},
        {"id": "5", "damper": {"decayMs": 80}},
        {"id": 6, "damper": 1},
        {"id": 1, "damper": {"decayMs": 300}}
    ]})"));
    // Only ids 1 and 2 remain, the latter from 2.7. A decay of 0, a decay or an id given as a
    // string, and a damper that is no object each leave their rank without a setting.
    ASSERT_EQ(dampers.size(), 2u);
    EXPECT_EQ(dampers.at(1).decayMs, 300);  // a later rank with the same id overwrites
    // The later entry replaces the earlier one whole: its missing path does not fall back to
    // "damper.on".
    EXPECT_EQ(dampers.at(1).enablePath, "");
    EXPECT_EQ(dampers.at(2).decayMs, 5);
    // A path that is not a string counts as none, and the decay beside it is still used.
    EXPECT_EQ(dampers.at(2).enablePath, "");
    // Ranks that are no array mean no dampers, but an array element or a root that is no object
    // throws.
    EXPECT_TRUE(organ::loadDamperSettings(parseJson("{\"ranks\": 3}")).empty());
    for (const char* bad : {"{\"ranks\": [1]}", "[]"}) {
        try {
            organ::loadDamperSettings(parseJson(bad));
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Expected JSON object");
        }
    }
}
