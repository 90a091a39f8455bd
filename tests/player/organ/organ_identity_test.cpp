/*
 * Pins down the two identity strings computed from a parsed organ document: the sample set id,
 * which depends on perspectives, ranks, notes and Main files, and the voicing identity, which
 * joins an optional version prefix, the manifest id and a voicing part. Fixed expected values
 * catch a change in how the strings are built, and a table of edits tells which edit must move
 * which part. The edits are made on the JSON text and parsed again, so they depend on the exact
 * spelling of kOrgan.
 */
#include "player/organ/organ_identity.h"

#include "common/json_parser.h"
#include "tools/demo/demo_organ.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace sonnarius;
using namespace sonnarius::organ;

namespace {

// Two perspectives, two ranks listed 3 then 12; rank 3 has a voicing and two pipes, one of
// them with a Main file for the first perspective only and a release layer.
const char* const kOrgan = R"({
  "organ": {"name": "T", "perspectives": [{"id": "close"}, {"id": "rear"}]},
  "voicingDefaults": {"gainDb": -1},
  "ranks": [
    {"id": 3, "samplePath": "ranks/a", "baseHarm": 8, "voicing": {"pitchCents": 1, "gainDb": 2},
     "pipes": [{"note": 37},
               {"note": 36, "voicing": {"gainDb": 1}, "layers": {"Main": {"files": {"close": "a/36.wav"}},
                                                                  "R0": {"files": {"close": "a/36r.wav"}}}}]},
    {"id": 12, "baseHarm": 16}
  ]
})";

JsonValue testOrgan() { return parseJson(kOrgan); }

// Changes the first match only, on a copy. If the text isn't found, the expectation reports it and
// replace then throws std::out_of_range, so a row can't go on with an unedited document.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

}  // namespace

// Note 36 comes before 37 in the manifest although the fixture lists 37 first, the missing rear
// file leaves an empty slot after the last colon, and the release layer doesn't appear.
TEST(OrganIdentity, GoldensOfTheEmptyDocumentAndAFixture) {
    const JsonValue empty = parseJson("{}");
    EXPECT_EQ(computeSampleSetId(empty), "manifest-v1-f2213fa8c3a36109");
    EXPECT_EQ(computeVoicingIdentity(empty), "manifest-v1-f2213fa8c3a36109/voicing-cbf29ce484222325");
    // Manifest: "SonnariusSampleset/v1\nP:close\nP:rear\nR:3:ranks/a\nN:36:a/36.wav:\nN:37\nR:12:\n".
    EXPECT_EQ(computeSampleSetId(testOrgan()), "manifest-v1-798f28055313c644");
}

TEST(OrganIdentity, SampleSetIdFromTheOrganOverridesTheManifestButNotTheVoicingIdentity) {
    const JsonValue withSet =
        parseJson(replaced(kOrgan, "\"name\": \"T\"", "\"name\": \"T\", \"sampleSetId\": \"abc\""));
    EXPECT_EQ(computeSampleSetId(withSet), "set:abc");
    // The voicing identity keeps the manifest id even when the organ names its own set, so both
    // documents give the same string.
    EXPECT_EQ(computeVoicingIdentity(withSet), computeVoicingIdentity(testOrgan()));
    // An empty sampleSetId counts as none and falls back to the manifest.
    const JsonValue emptySet = parseJson(replaced(kOrgan, "\"name\": \"T\"", "\"name\": \"T\", \"sampleSetId\": \"\""));
    EXPECT_EQ(computeSampleSetId(emptySet), computeSampleSetId(testOrgan()));
}

TEST(OrganIdentity, InvarianceTable) {
    const std::string base = kOrgan;
    // Cuts the text of rank 3 out of the fixture, up to the comma before rank 12, so that the swap
    // works with its exact spelling.
    const std::string rank3 =
        base.substr(base.find("{\"id\": 3"), base.find(",\n    {\"id\": 12") - base.find("{\"id\": 3"));
    const std::string rank12 = "{\"id\": 12, \"baseHarm\": 16}";
    // The swap goes through a placeholder. Writing rank 12 straight over rank 3 would leave two
    // copies of rank 12, and the next replacement would hit the first of them, giving back the old
    // order.
    const std::string swapped = replaced(replaced(base, rank3, "RANK3"), rank12, rank3);
    const std::string reordered = replaced(swapped, "RANK3", rank12);
    struct Row {
        const char* change;
        std::string text;
        bool sampleSetChanges;
        bool voicingChanges;
    };
    // Reordering ranks leaves the sample set id alone but moves the voicing part, while the order
    // of members inside a voicing object counts for neither. The perspective is renamed both in
    // the list and in the Main file key, so that the file stays attached to it.
    const Row rows[] = {
        {"ranks reordered", reordered, false, true},
        {"samplePath changed", replaced(base, "ranks/a", "ranks/b"), true, false},
        {"Main file changed", replaced(base, "a/36.wav", "a/36x.wav"), true, false},
        {"release file changed", replaced(base, "a/36r.wav", "a/36y.wav"), false, false},
        {"voicing members reordered",
         replaced(base, "{\"pitchCents\": 1, \"gainDb\": 2}", "{\"gainDb\": 2, \"pitchCents\": 1}"), false, false},
        {"rank voicing changed", replaced(base, "\"pitchCents\": 1", "\"pitchCents\": 1.5"), false, true},
        {"base harmonic changed", replaced(base, "\"baseHarm\": 16", "\"baseHarm\": 8"), false, true},
        {"perspective renamed",
         replaced(replaced(base, "{\"id\": \"close\"}", "{\"id\": \"near\"}"), "\"close\": \"a/36.wav\"",
                  "\"near\": \"a/36.wav\""),
         true, false},
    };
    const JsonValue original = testOrgan();
    for (const Row& r : rows) {
        const JsonValue changed = parseJson(r.text);
        EXPECT_EQ(computeSampleSetId(changed) != computeSampleSetId(original), r.sampleSetChanges) << r.change;
        // Compares from /voicing- onwards, because the manifest id in front differs whenever the
        // sample set does and would make a changed samplePath look like a voicing change.
        EXPECT_EQ(computeVoicingIdentity(changed).substr(computeVoicingIdentity(changed).find("/voicing-")) !=
                      computeVoicingIdentity(original).substr(computeVoicingIdentity(original).find("/voicing-")),
                  r.voicingChanges)
            << r.change;
    }
}

TEST(OrganIdentity, VersionPrefix) {
    struct Row {
        const char* version;
        const char* prefix;
    };
    // A number is printed with six significant digits, so 1.0 becomes 1 and 1234567 becomes
    // 1.23457e+06, whereas a string is taken as written. An empty string or a boolean gives no
    // prefix, not even the slash.
    const Row rows[] = {{"1.0", "1/"}, {"\"1.0\"", "1.0/"}, {"1.5", "1.5/"}, {"1234567", "1.23457e+06/"},
                        {"\"\"", ""},  {"true", ""}};
    for (const Row& r : rows) {
        // With nothing but a version in it, the rest equals the identity of the empty document:
        // the version enters neither the manifest id nor the voicing part.
        const JsonValue doc = parseJson(std::string("{\"organ\": {\"version\": ") + r.version + "}}");
        EXPECT_EQ(computeVoicingIdentity(doc),
                  std::string(r.prefix) + "manifest-v1-f2213fa8c3a36109/voicing-cbf29ce484222325")
            << r.version;
    }
}

TEST(OrganIdentity, MalformedStructureThrowsExpectedJsonObject) {
    // The value of the wrong kind sits deeper and deeper, from the root down to the files of a
    // Main layer.
    const char* docs[] = {
        "[]",
        "{\"organ\": 1}",
        "{\"organ\": {\"perspectives\": [1]}}",
        "{\"ranks\": [1]}",
        "{\"ranks\": [{\"pipes\": [\"x\"]}]}",
        "{\"ranks\": [{\"pipes\": [{\"layers\": 1}]}]}",
        "{\"ranks\": [{\"pipes\": [{\"layers\": {\"Main\": 1}}]}]}",
        "{\"ranks\": [{\"pipes\": [{\"layers\": {\"Main\": {\"files\": []}}}]}]}",
    };
    for (const char* d : docs) {
        const JsonValue doc = parseJson(d);
        // Both functions share one loop, which compiles only while their signatures are the same.
        for (auto* fn : {&computeSampleSetId, &computeVoicingIdentity}) {
            try {
                (*fn)(doc);
                ADD_FAILURE() << d;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Expected JSON object") << d;
            }
        }
    }
    // Sections of another kind contribute nothing.
    EXPECT_EQ(computeSampleSetId(parseJson("{\"ranks\": 5, \"organ\": {\"perspectives\": {}}}")),
              "manifest-v1-f2213fa8c3a36109");
}

// These values depend on the demo generator as well as on the identity code, so a change to the
// default plan or its JSON can move them too.
TEST(OrganIdentity, DemoOrganGoldens) {
    const JsonValue standard = parseJson(demo::demoOrganJson(demo::makeDemoOrganPlan()));
    EXPECT_EQ(computeSampleSetId(standard), "manifest-v1-72c76941d4066b65");
    EXPECT_EQ(computeVoicingIdentity(standard), "manifest-v1-72c76941d4066b65/voicing-b73eb2c429156497");
    demo::DemoOrganOptions larger;
    larger.perspectives = 3;
    larger.ranks = 8;
    const JsonValue wide = parseJson(demo::demoOrganJson(demo::makeDemoOrganPlan(larger)));
    EXPECT_EQ(computeSampleSetId(wide), "manifest-v1-ead81b363c680bdf");
    EXPECT_EQ(computeVoicingIdentity(wide), "manifest-v1-ead81b363c680bdf/voicing-c1ade8232b1ba034");
}
