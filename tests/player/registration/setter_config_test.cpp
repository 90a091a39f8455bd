/*
 * Checks how readSetterConfig turns an organ document into the setter's member lists, sizes and
 * organ ID. The table tests splice a setter section into one fixed organ and compare the whole
 * result, flattened by summary() into a single line, so order, duplicates and sizes all count. The
 * reader passes on sizes as they come out of the number conversion, zero and negative ones
 * included. The remaining tests cover the errors it throws for unusable documents and the two
 * helpers behind property names and numbers.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "player/registration/entity_names.h"
#include "player/registration/setter_config.h"

namespace sonnarius::registration {
namespace {

// The comma goes in once there is text, so an empty name after the first still shows: {"7", ""}
// gives "7,".
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : ",") + name;
    return out;
}

// The lists and sizes in one line, so a table row states everything the reader produced.
std::string summary(const SetterConfig& c) {
    std::string out = "master=" + joined(c.master) + "|general=" + joined(c.general) +
                      "|cancel=" + joined(c.masterCancel);
    for (const auto& [id, members] : c.divisionals) out += "|div" + std::to_string(id) + "=" + joined(members);
    out += '|';
    out += std::to_string(c.sequenceSlots);
    out += '/';
    out += std::to_string(c.generals);
    out += '/';
    out += std::to_string(c.divisionalsPerManual);
    if (c.hasGeneralTemplate) out += "/template";
    return out;
}

// Two manuals (and one with id 0, which gets no divisionals); a stop with a quote in its id, a
// derived stop, a numeric id, a coupler of manual 2, a tremulant and two logic entities.
std::string organ(const std::string& setterSection) {
    // Manual 2 is listed twice and must still give one div2 list. Z names manual 5, which the
    // organ lacks, so it reaches the master list but no divisional. The ID 12.9 and the manual 1.7
    // truncate to 12 and 1. Entity "no" carries the number 1 where true is needed and is left out.
    // An empty setterSection drops the setter field altogether.
    return R"({"organ": {"id": "o1"},
      "manuals": [{"id": 1}, {"id": 2}, {"id": 0}, {"id": 2}],
      "stops": [{"id": "Prinzipal 8'", "manualId": 1}, {"id": "a-b", "manualId": 2},
                {"id": "D", "manualId": 1, "derived": true}, {"id": 12.9, "manualId": 1.7},
                {"id": "Z", "manualId": 5}],
      "couplers": [{"id": "II/I", "inputManualId": 2}],
      "tremulants": [{"id": "T", "manualId": 1}],
      "logic": {"entities": [{"id": "ent", "setter": {"master": true}}, {"id": "no", "setter": {"master": 1}}]})" +
           (setterSection.empty() ? std::string() : ", \"setter\": " + setterSection) + "}";
}

// Stops come first, then couplers, tremulants and logic entities, each group in document order.
// The derived stop D is absent.
constexpr const char* kMasterAll =
    "stop_Prinzipal_8_.selected,stop_a_b.selected,stop_12.selected,stop_Z.selected,coupler_II_I.selected,"
    "tremulant_T.selected,ent.selected";
// Divisional lists follow the manual: a tremulant goes by its manualId, a coupler by its input
// manual. Logic entities join none of them.
constexpr const char* kDiv1 = "div1=stop_Prinzipal_8_.selected,stop_12.selected,tremulant_T.selected";
constexpr const char* kDiv2 = "div2=stop_a_b.selected,coupler_II_I.selected";

struct ConfigCase {
    const char* name;
    // Text of the setter section; when empty, the document has no such field.
    std::string setter;
    std::string expected;
};

class SetterConfigTable : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(SetterConfigTable, ReadsListsAndSizes) {
    EXPECT_EQ(summary(readSetterConfig(organ(GetParam().setter))), GetParam().expected);
}

// Strings rather than plain literals, because + cannot join two character pointers when the
// expected lines are put together.
const std::string kAll = kMasterAll;
const std::string kDivs = std::string(kDiv1) + "|" + kDiv2;

// The tail 1000/10/10 holds the default slots, generals and divisionals per manual. Wrongly typed
// values do not count: includeCouplers 0 is not false, so the couplers stay; the exclude value
// "all" is no list and removes nothing; the text "4" leaves 10 in place. In the cancel list the
// number 7 becomes the name "7" and true an empty name, hence "cancel=7,". The extra for manual 9
// vanishes because the organ has no such manual. 1e12 saturates to 2147483647, and -7.9 truncates
// to -7.
INSTANTIATE_TEST_SUITE_P(
    Sections, SetterConfigTable,
    ::testing::Values(
        ConfigCase{"NoSection", "",
                   "master=" + kAll + "|general=" + kAll + "|cancel=" + kAll + "|" + kDivs + "|1000/10/10"},
        // Stops leave the master list, not their manuals' divisional lists.
        ConfigCase{"WithoutStops", R"({"masterTemplate": {"includeStops": false, "includeCouplers": 0}})",
                   "master=coupler_II_I.selected,tremulant_T.selected,ent.selected|general=coupler_II_I.selected,"
                   "tremulant_T.selected,ent.selected|cancel=coupler_II_I.selected,tremulant_T.selected,ent.selected|" +
                       kDivs + "|1000/10/10"},
        // A general template takes no logic entities and no master extras.
        ConfigCase{"GeneralTemplate", R"({"masterTemplate": {"extra": ["X.selected"]}, "generalTemplate": {}})",
                   "master=" + kAll + ",X.selected|general=stop_Prinzipal_8_.selected,stop_a_b.selected,"
                   "stop_12.selected,stop_Z.selected,coupler_II_I.selected,tremulant_T.selected|cancel=" + kAll +
                       ",X.selected|" + kDivs + "|1000/10/10/template"},
        ConfigCase{"GeneralTemplateNotAnObject", R"({"generalTemplate": 3})",
                   "master=" + kAll + "|general=|cancel=" + kAll + "|" + kDivs + "|1000/10/10/template"},
        ConfigCase{"CancelNotFromMaster", R"({"masterCancel": {"fromMaster": false, "extra": [7, true]}})",
                   "master=" + kAll + "|general=" + kAll + "|cancel=7,|" + kDivs + "|1000/10/10"},
        // A name in both lists of one template is absent; a derived stop joins only by name.
        ConfigCase{"ExtraAndExclude",
                   R"({"masterTemplate": {"extra": ["stop_D.selected", "E.selected"],
                       "exclude": ["E.selected", "ent.selected", "stop_Z.selected"]}})",
                   "master=stop_Prinzipal_8_.selected,stop_a_b.selected,stop_12.selected,coupler_II_I.selected,"
                   "tremulant_T.selected,stop_D.selected|general=stop_Prinzipal_8_.selected,stop_a_b.selected,"
                   "stop_12.selected,coupler_II_I.selected,tremulant_T.selected,stop_D.selected|cancel="
                   "stop_Prinzipal_8_.selected,stop_a_b.selected,stop_12.selected,coupler_II_I.selected,"
                   "tremulant_T.selected,stop_D.selected|" +
                       kDivs + "|1000/10/10"},
        ConfigCase{"DivisionalExtraAndExclude",
                   R"({"pistons": {"divisionalExtra": {"2": ["Q.selected"], "9": ["R.selected"]},
                       "divisionalExclude": {"1": ["stop_12.selected"], "2": "all"}}})",
                   "master=" + kAll + "|general=" + kAll + "|cancel=" + kAll +
                       "|div1=stop_Prinzipal_8_.selected,tremulant_T.selected|div2=stop_a_b.selected,"
                       "coupler_II_I.selected,Q.selected|1000/10/10"},
        // Numbers truncate toward zero and saturate at 32 bits; other types keep the default.
        ConfigCase{"Sizes", R"({"sequencer": {"slots": 0}, "pistons": {"generals": 1e12, "divisionalsPerManual": "4"}})",
                   "master=" + kAll + "|general=" + kAll + "|cancel=" + kAll + "|" + kDivs + "|0/2147483647/10"},
        ConfigCase{"NegativeSizes", R"({"sequencer": {"slots": -7.9}, "pistons": {"generals": -1e300}})",
                   "master=" + kAll + "|general=" + kAll + "|cancel=" + kAll + "|" + kDivs + "|-7/-2147483648/10"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetterConfig, OrganIdAndDocumentErrors) {
    // A numeric organ ID is truncated and turned into text. A text ID is kept as it stands, space
    // included, unlike the IDs that go into property names.
    EXPECT_EQ(readSetterConfig(R"({"organ": {"id": 7.9}})").organId, "7");
    EXPECT_EQ(readSetterConfig(R"({"organ": {"id": "a b"}})").organId, "a b");
    struct Row {
        const char* text;
        const char* message;
    };
    // A missing organ field has its own message, while an organ that is present but yields no
    // usable ID, even the plain number 5, gets the ID message. Offsets count from 0: the object
    // fills bytes 0 to 21, the space is 22 and the stray x is 23.
    for (const Row& row : {Row{"[]", "Expected JSON object"}, Row{"{}", "Missing JSON field: organ"},
                           Row{R"({"organ": {}})", "Organ ID missing from organ.json"},
                           Row{R"({"organ": {"id": true}})", "Organ ID missing from organ.json"},
                           Row{R"({"organ": 5})", "Organ ID missing from organ.json"},
                           Row{R"({"organ": {"id": "x"}} x)", "Trailing JSON content at JSON offset 23"}}) {
        try {
            readSetterConfig(row.text);
            // Reached only when the reader did not throw; without it, an accepted document would
            // pass unnoticed.
            ADD_FAILURE() << "accepted " << row.text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), row.message) << row.text;
        }
    }
}

TEST(EntityNames, SanitiseEveryByteAndSaturate) {
    // Space and apostrophe each become one underscore. The mapping is not reversible: "a-b_c" and
    // "a_b_c" end up as the same name.
    EXPECT_EQ(sanitizeEntityId("Prinzipal 8'"), "Prinzipal_8_");
    EXPECT_EQ(sanitizeEntityId("a-b_c"), "a_b_c");
    EXPECT_EQ(sanitizeEntityId("Flöte"), "Fl__te");  // both bytes of the umlaut
    EXPECT_EQ(truncateToInt32(-0.9), 0);
    EXPECT_EQ(truncateToInt32(2147483647.9), 2147483647);
    // Converting a double outside the 32-bit range is undefined in C++, so the limits have to be
    // applied before the cast.
    EXPECT_EQ(truncateToInt32(3e9), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(truncateToInt32(-3e9), std::numeric_limits<std::int32_t>::min());
    // NaN compares false with both limits, so range checks alone would let it through to the cast;
    // it has to come out as 0.
    EXPECT_EQ(truncateToInt32(std::numeric_limits<double>::quiet_NaN()), 0);
}

}  // namespace
}  // namespace sonnarius::registration
