// The held-keys test's documents: which ranks qualify, the reduced organ's shape, the effect
// defaults, and the logic that wires keys and the hold stops to the copied pipes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/identifier.h"
#include "launcher/pack/hold_documents.h"
#include "launcher/pack/launcher_json.h"
#include "tools/packgen/pack_organ.h"

namespace sonnarius::pack {
namespace {

// A rank of pipes 36..96 (and optional extras) with a Main file per perspective in `perspectives`.
std::string rank(const std::string& id, const std::string& division, const std::string& extra = "",
                 int missingNote = 0, const std::string& extraPipe = "") {
    std::string pipes;
    for (int n = 36; n <= 96; ++n) {
        // The default missingNote of 0 lies outside 36..96, so no pipe matches and the rank is
        // complete. With 50, only that pipe lacks its p2 file, which is enough to make the whole
        // rank incomplete.
        const std::string files = n == missingNote ? R"({"p1":"a"})" : R"({"p1":"a","p2":"b"})";
        pipes += (n == 36 ? "" : ",") + std::string(R"({"note":)") + std::to_string(n) + R"(,"layers":{"Main":{"files":)" +
                 files + "}}}";
    }
    if (!extraPipe.empty()) pipes += "," + extraPipe;
    // The id and division are pasted in as raw JSON, so a caller passes 3 as a bare number but
    // "d2" with its quotes. The members legacy and voicingImportedDefaults are there so that a
    // test can see them dropped from the copies.
    return R"({"id":)" + id + R"(,"divisionId":)" + division + R"(,"name":"R)" + id + R"(","legacy":1,)" +
           R"("voicingImportedDefaults":{},"pipes":[)" + pipes + "]" + extra + "}";
}

std::string organ(const std::string& ranks, const std::string& perspectives = R"([{"id":"p1"},{"id":"p2"}])") {
    // Division d3 names its manual as the string "3" while the manual's own id is the number 3, so
    // a lookup has to compare the identifier text and not the JSON kind. The stop "s" and the
    // member "extra" must not reach the reduced organ.
    return R"({"format":"f","organ":{"name":"Big","perspectives":)" + perspectives +
           R"(},"divisions":[{"id":"d2","manualId":2},{"id":"d3","manualId":"3"}],"manuals":[{"id":2},{"id":3}],)" +
           R"("ranks":[)" + ranks + R"(],"stops":[{"id":"s"}],"extra":1})";
}

std::vector<std::string> holdRankNames(const std::string& text) {
    const JsonValue doc = parseJsonText(text);
    std::vector<std::string> names;
    for (const JsonValue& r : doc.members.at("ranks").elements) names.push_back(r.members.at("name").text);
    return names;
}

TEST(HoldOrgan, TakesOnlyCompleteRanksCyclicallyInDivisionOrder) {
    // For manual 2 only ranks 3 and 4 qualify, so three copies run R3, R4 and R3 again. Rank 4
    // shows that a pipe outside 36..96 does not count against a rank, even with no files. Manual 3
    // has rank 5 alone and repeats it three times.
    const std::string ranks =
        rank("1", R"("d2")", "", 50) + "," +                       // one perspective missing at note 50
        rank("2", R"("d2")", R"(,"percussive":true)") + "," +       // percussive
        rank("3", R"("d2")", R"(,"percussive":1)") + "," +          // not the bool true: counts
        rank("4", R"("d2")", "", 0, R"({"note":30,"layers":{"Main":{"files":{}}}})") + "," +  // extra low pipe
        rank("5", R"("d3")");                                        // manual 3 through a string id
    std::string error;
    const std::string text = makeHoldOrgan(organ(ranks), {2, 3}, 3, error);
    ASSERT_FALSE(text.empty()) << error;
    EXPECT_EQ(holdRankNames(text), (std::vector<std::string>{"H2-1 R3", "H2-2 R4", "H2-3 R3", "H3-1 R5", "H3-2 R5",
                                                             "H3-3 R5"}));
    const JsonValue doc = parseJsonText(text);
    std::vector<std::string> members;
    for (const auto& [key, value] : doc.members) members.push_back(key);
    // Parsed members come out in byte order, so this list pins the exact set and not the order of
    // writing. It shows that "extra" is gone and that couplers, which the source does not have, is
    // added.
    EXPECT_EQ(members, (std::vector<std::string>{"couplers", "divisions", "format", "manuals", "organ", "ranks", "stops"}));
    EXPECT_EQ(doc.members.at("organ").members.at("name").text, "Hold test");
    const JsonValue& first = doc.members.at("ranks").elements[0];
    // A copy's id is the manual times 1000 plus its number counted from 1, so the first copy on
    // manual 2 is 2001 and the third on manual 3 is 3003. The stop mappings and the pipe names in
    // the logic are built on these ids.
    EXPECT_EQ(first.members.at("id").number, 2001.0);
    EXPECT_EQ(first.members.count("legacy"), 0u);
    EXPECT_EQ(first.members.count("voicingImportedDefaults"), 0u);
    std::string stop;
    // The second stop belongs to manual 3. It maps all three copies over keys 36 to 96 with no
    // offset, so a single key sounds each of them.
    writeJsonValue(stop, doc.members.at("stops").elements[1]);
    EXPECT_EQ(stop, R"({"id":"hold-3","manualId":3,"mappings":[{"highKey":96,"lowKey":36,"offset":0,"rankId":3001},)"
                    R"({"highKey":96,"lowKey":36,"offset":0,"rankId":3002},{"highKey":96,"lowKey":36,"offset":0,"rankId":3003}],)"
                    R"("name":"Hold 3"})");
}

TEST(HoldOrgan, RefusesIncompleteSources) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Each source fails at a different check: the parse, the missing ranks member, the empty
    // perspective list, and manual 2, which is asked for although the only rank belongs to manual
    // 3.
    const std::vector<Case> cases = {
        {"{", "hold organ: Invalid JSON at byte 1: "},
        {R"({"organ":{},"divisions":[],"manuals":[]})", "hold organ: incomplete organ definition"},
        {organ(rank("5", R"("d3")"), "[]"), "hold organ: no perspectives"},
        {organ(rank("5", R"("d3")")), "hold organ: manual 2 has no complete rank"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(makeHoldOrgan(c.text, {2, 3}, 1, error), "");
        // Only the beginning is compared, so the parser's own wording after the byte position can
        // change without breaking this test. A failure returns an empty string and puts the reason
        // in error.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
    }
}

TEST(HoldOrgan, PatchesEffectDefaultsOnlyWhereAsked) {
    std::string error;
    // A value of -1 leaves that effect alone, yet an empty organ object is still added when the
    // source has none. The output is rewritten with sorted members, so "a" now comes before "b".
    EXPECT_EQ(patchOrganEffects(R"({"b":1,"a":2})", -1, -1, error), R"({"a":2,"b":1,"organ":{}})");
    // Zero is a real setting, unlike -1. The second argument sets the wind model, whose value 5 is
    // no object and is replaced by one, while pipeCoupling keeps its content because the third
    // argument is -1.
    EXPECT_EQ(patchOrganEffects(R"({"organ":{"pipeCoupling":{"x":1},"windModel":5}})", 0, -1, error),
              R"({"organ":{"pipeCoupling":{"x":1},"windModel":{"defaultEffectPercent":0}}})");
    EXPECT_EQ(patchOrganEffects("[1]", 1, 1, error), "");
    EXPECT_EQ(error, "organ effects: no organ definition");
}

TEST(HoldLogic, WiresKeysAndTheLastStopThatMapsARankToItsPipes) {
    // The input holds the edge cases: a manual with an empty id, which gives no entity; a manual
    // whose lowKey is above its highKey, which gives one without keys; two stops that map rank
    // 2001; and rank 9, which no stop maps and which therefore gets no pipe.
    const std::string text = R"j({"manuals":[{"id":2,"name":"Great","lowKey":36,"highKey":37},{"id":""},{"id":"Great Organ","lowKey":1,"highKey":0}],)j"
                             R"j("stops":[{"id":"hold-2","name":"A","manualId":2,"mappings":[{"rankId":2001}]},)j"
                             R"j({"id":"b","name":"B","manualId":2,"mappings":[{"rankId":2001}]}],)j"
                             R"j("ranks":[{"id":2001,"name":"R","pipes":[{"note":36}]},{"id":9,"pipes":[{"note":36}]}]})j";
    std::string error;
    const std::string logic = makeHoldLogic(text, error);
    ASSERT_FALSE(logic.empty()) << error;
    // Stop b comes after hold-2 and takes over rank 2001, so the pipe's expression names stop_b
    // alone. A manual without keys has nothing to join, so its any_key_down gets an initial false
    // instead of an expression. The raw strings need the j delimiter because the expressions
    // contain a parenthesis followed by a quote.
    EXPECT_EQ(logic,
              R"j({"entities":[)j"
              R"j({"groups":["manuals"],"id":"manual_2","name":"Great","properties":{"any_key_down":{"expression":"manual_2_key_36.down || manual_2_key_37.down","mode":"calculated","type":"bool"}},"type":"manual"},)j"
              R"j({"groups":["manual_2","keys"],"id":"manual_2_key_36","name":"Great MIDI 36","properties":{"down":{"initial":false,"mode":"input","type":"bool"},"effective":{"expression":"(manual_2_key_36.down)","mode":"calculated","type":"bool"}},"type":"key"},)j"
              R"j({"groups":["manual_2","keys"],"id":"manual_2_key_37","name":"Great MIDI 37","properties":{"down":{"initial":false,"mode":"input","type":"bool"},"effective":{"expression":"(manual_2_key_37.down)","mode":"calculated","type":"bool"}},"type":"key"},)j"
              R"j({"groups":["manuals"],"id":"manual_Great_Organ","name":"","properties":{"any_key_down":{"initial":false,"mode":"calculated","type":"bool"}},"type":"manual"},)j"
              R"j({"groups":["stops","manual_2"],"id":"stop_hold_2","name":"A","properties":{"effective":{"expression":"stop_hold_2.selected","mode":"calculated","type":"bool"},"selected":{"initial":false,"mode":"state","type":"bool"}},"type":"stop"},)j"
              R"j({"groups":["stops","manual_2"],"id":"stop_b","name":"B","properties":{"effective":{"expression":"stop_b.selected","mode":"calculated","type":"bool"},"selected":{"initial":false,"mode":"state","type":"bool"}},"type":"stop"},)j"
              R"j({"groups":["pipes","rank_2001"],"id":"pipe_2001_36","name":"R MIDI 36","properties":{"active":{"expression":"(stop_b.effective && manual_2_key_36.effective)","mode":"calculated","type":"bool"}},"type":"pipe"}],)j"
              R"j("exclusiveGroups":[],"format":"sonnarius-organ-logic","schemaVersion":1,"timedRules":[]})j");
    EXPECT_EQ(makeHoldLogic(R"j({"manuals":[]})j", error), "");
    EXPECT_EQ(error, "hold logic: incomplete organ definition");
    // Replacement goes byte by byte: the hyphen and the dot give one underscore each, the two-byte
    // letter gives two, and the underscore already there stays, which makes four before the 9.
    EXPECT_EQ(sanitizeIdentifier("a-b.\xc3\xbc_9"), "a_b____9");
}

TEST(HoldOrgan, ThePacksOwnOrganGivesFortyCopiesPerManualUnderTest) {
    packgen::PackOrganOptions options;
    options.ranksPerManual = 1;
    options.perspectives = 1;
    const packgen::PackOrgan source = packgen::makePackOrgan(options);
    std::string error;
    const std::string hold = makeHoldOrgan(source.organText, {2, 3, 4}, 40, error);
    ASSERT_FALSE(hold.empty()) << error;
    const JsonValue doc = parseJsonText(hold);
    // Three manuals with 40 copies each give 120 ranks, grouped by manual in the order asked for.
    // Element 39 is thus the last copy on manual 2, with id 2040.
    EXPECT_EQ(doc.members.at("ranks").elements.size(), 120u);
    EXPECT_EQ(doc.members.at("ranks").elements[39].members.at("id").number, 2040.0);
    // The generated organ goes straight into makeHoldLogic, so this also checks that the two
    // documents fit together. The searches look at both ends: the lowest key of the first copy and
    // the highest key on the last manual.
    const std::string logic = makeHoldLogic(hold, error);
    EXPECT_NE(logic.find(R"("id":"pipe_2001_36")"), std::string::npos);
    EXPECT_NE(logic.find("(stop_hold_4.effective && manual_4_key_96.effective)"), std::string::npos);
}

}  // namespace
}  // namespace sonnarius::pack
