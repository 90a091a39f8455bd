// The denser test organ: every rank sounding several times, drawn with its own stops, and the
// logic that wires the copies' pipes to their keys.
#include "launcher/pack/rank_copies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/pack/hold_documents.h"
#include "launcher/pack/launcher_json.h"

namespace sonnarius::pack {
namespace {

// Builds the JSON of one rank with three pipes, notes 36 to 38; a comma goes before every pipe but
// the first. The file key "p" is the perspective id that organText() declares. The rank carries
// voicingImportedDefaults so that the test can see a copy lose it.
std::string rankText(int id, int manual) {
    std::string pipes;
    for (int note = 36; note <= 38; ++note)
        pipes += (note == 36 ? "" : ",") + std::string(R"({"note":)") + std::to_string(note) +
                 R"(,"layers":{"Main":{"files":{"p":"x.wav"}}}})";
    return R"({"id":)" + std::to_string(id) + R"(,"name":"R)" + std::to_string(id) + R"(","divisionId":"d)" +
           std::to_string(manual) + R"(","samplePath":"s","voicingImportedDefaults":{},"pipes":[)" + pipes + "]}";
}

// One rank, one division and one stop for each of two manuals, with key ranges that match the
// notes of rankText(). The ids matter: 301 is the highest, so the copies' ids step by 302.
std::string organText() {
    return R"({"format":"f","organ":{"name":"O","perspectives":[{"id":"p"}]},)"
           R"("divisions":[{"id":"d2","manualId":2},{"id":"d3","manualId":3}],)"
           R"("manuals":[{"id":2,"lowKey":36,"highKey":38},{"id":3,"lowKey":36,"highKey":38}],"ranks":[)" +
           rankText(201, 2) + "," + rankText(301, 3) +
           R"(],"stops":[{"id":"s2","manualId":2,"mappings":[{"rankId":201,"lowKey":36,"highKey":38,"offset":0}]},)"
           R"({"id":"s3","manualId":3,"mappings":[{"rankId":301,"lowKey":36,"highKey":38,"offset":0}]}],)"
           R"("couplers":[]})";
}

TEST(RankCopies, EveryRankSoundsAsOftenAsAskedThroughItsOwnStop) {
    std::string error;
    const std::string text = makeRankCopies(organText(), 3, error);
    ASSERT_FALSE(text.empty()) << error;
    const JsonValue doc = parseJsonText(text);
    std::vector<std::string> ranks;
    for (const JsonValue& r : doc.members.at("ranks").elements)
        ranks.push_back(jsonValueText(findJsonMember(r, "id")) + " " + r.members.at("name").text);
    // Copy c of a rank is numbered past every id of the organ: id + c × (301 + 1).
    EXPECT_EQ(ranks, (std::vector<std::string>{"201 R201", "301 R301", "503 R201 (2)", "603 R301 (2)", "805 R201 (3)",
                                               "905 R301 (3)"}));
    // The originals keep their places and the copies follow round by round, so element 2 is the
    // first copy of rank 201: 201 + 302 = 503.
    const JsonValue& copy = doc.members.at("ranks").elements[2];
    EXPECT_EQ(copy.members.at("samplePath").text, "s");  // the rank's own recordings
    EXPECT_EQ(copy.members.count("voicingImportedDefaults"), 0u);
    EXPECT_EQ(doc.members.at("ranks").elements[0].members.count("voicingImportedDefaults"), 1u);
    std::string stop;
    writeJsonValue(stop, doc.members.at("stops").elements[1]);
    // The written members stand in alphabetical order, hence highKey first where organText() has
    // rankId first. The stop gains one mapping per copy with the original's key range and offset:
    // 301, 301 + 302 = 603, 301 + 604 = 905.
    EXPECT_EQ(stop, R"({"id":"s3","manualId":3,"mappings":[{"highKey":38,"lowKey":36,"offset":0,"rankId":301},)"
                    R"({"highKey":38,"lowKey":36,"offset":0,"rankId":603},{"highKey":38,"lowKey":36,"offset":0,)"
                    R"("rankId":905}]})");
    // The logic wires the copies' pipes like the rank's: three of every pipe.
    const std::string logic = makeHoldLogic(text, error);
    ASSERT_FALSE(logic.empty()) << error;
    for (const char* pipe : {"\"pipe_301_37\"", "\"pipe_603_37\"", "\"pipe_905_37\""})
        EXPECT_NE(logic.find(pipe), std::string::npos) << pipe;

    // One copy is the organ as it is.
    EXPECT_EQ(makeRankCopies(organText(), 1, error).size(), [] {
        // The expected length is that of the organ text read and written again, not of the raw
        // literal, so a change of spelling by the JSON writer is not taken for a change of the
        // organ.
        std::string same;
        writeJsonValue(same, parseJsonText(organText()));
        return same.size();
    }());
}

TEST(RankCopies, RefusesWhatItCannotCopyAndSaysWhy) {
    struct Case {
        std::string organ;
        std::uint32_t copies;
        std::string error;
    };
    // The counts 0 and 17 lie just outside the range and come with a usable organ, so only the
    // count can be refused. In the last case a single copy is already too much: 2000000000 +
    // 2000000001 = 4000000001.
    const std::vector<Case> cases = {
        {organText(), 0, "rank copies: 0 copies asked, 1 to 16 possible"},
        {organText(), 17, "rank copies: 17 copies asked, 1 to 16 possible"},
        {"{", 2, "rank copies: Invalid JSON at byte 1: "},
        {R"({"ranks":[],"stops":[]})", 2, "rank copies: the organ has no ranks or no stops"},
        {R"({"ranks":[{"id":"a"}],"stops":[]})", 2,
         "rank copies: a rank id is not a whole number from 0 to 2147483647"},
        {R"({"ranks":[{"id":2000000000}],"stops":[]})", 2, "rank copies: the copies' ids would pass 2147483647"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(makeRankCopies(c.organ, c.copies, error), "") << c.organ;
        // rfind with position 0 can match only at the start, which makes this a prefix test: the
        // parser's own words may follow "Invalid JSON at byte 1: ".
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

}  // namespace
}  // namespace sonnarius::pack
