/*
 * Covers the layers of voicing values for a pipe and the profile document that stores the user's
 * layer. The organ layer is built from the project, a designer record can take the place of an
 * organ record, and user values are held apart for ranks and pipes. Profiles are formatted from
 * the user layer and read back against the same voicing, which supplies the known pipes, the
 * perspectives and the sampleset identity. A profile that does not fit is refused with an
 * exception whose text the tests compare.
 */
#include "player/settings/organ_voicing.h"
#include "tests/player/settings/voicing_fixture.h"

#include "common/json_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace sonnarius;
using namespace sonnarius::settings;

namespace {

// The callback decides which ranks of the project are taken in. It turns down rank 99, so later
// tests can use 99 as a rank that the project names but the voicing does not know.
settings::OrganVoicing loadedVoicing() {
    settings::OrganVoicing v;
    v.buildOrganLayer(parseJson(fixtures::voicedOrganProject()), [](int id) { return id != 99; });
    return v;
}

// An empty result means that the profile was accepted, which lets one table hold both accepted and
// refused texts.
std::string profileError(const std::string& text, const settings::OrganVoicing& v) {
    try {
        settings::readVoicingProfile(text, v);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The version is inserted as raw JSON, so a row can pass a fraction such as 2.7.
std::string profile(const std::string& entries, const std::string& version = "2", const std::string& id = "") {
    return "{\"format\":\"sonnarius-voicing-profile\",\"schemaVersion\":" + version + ",\"sampleSetId\":\"" + id +
           "\",\"entries\":[" + entries + "]}";
}

}  // namespace

TEST(OrganVoicing, OrganLayerSumsDefaultsRankAndPipe) {
    const settings::OrganVoicing v = loadedVoicing();
    EXPECT_EQ(v.voicingRankIds, (std::vector<int>{1, 2}));
    EXPECT_EQ(v.voicingPerspectiveIds[0], "close");
    EXPECT_EQ(v.voicingPerspectiveIds[1], "rear");
    EXPECT_EQ(v.perspectiveCount, 2);
    // With start position 0, rfind can match at the beginning alone, so this checks the prefix and
    // leaves the rest of the id open.
    EXPECT_EQ(v.organSampleSetId.rfind("manifest-v1-", 0), 0u);

    // Note -1 stands for the rank as a whole; other notes name single pipes.
    const settings::VoicingValues& rank = v.organVoicingFor(1, -1);
    EXPECT_EQ(rank.baseHarm, 8);
    EXPECT_EQ(rank.lowpassHz[0], 1000);

    const settings::VoicingValues& pipe = v.organVoicingFor(1, 36);
    EXPECT_EQ(pipe.baseHarm, 16);
    EXPECT_EQ(pipe.pitchCents, 2);
    EXPECT_EQ(pipe.gainDb, 2);
    EXPECT_EQ(pipe.lowpassHz[0], 500);  // the last level naming it wins, not a sum
    EXPECT_EQ(pipe.lowpassHz[1], 500);
    EXPECT_EQ(pipe.lowpassHz[2], 0);   // beyond the organ's perspectives
    EXPECT_EQ(pipe.toneGainDb[0], 4);  // defaults 1 + rank 2 + close 1
    // "rear" adds nothing of its own, so defaults 1 and rank 2 remain.
    EXPECT_EQ(pipe.toneGainDb[1], 3);
    EXPECT_EQ(pipe.perspectiveGainDb[0], -2);
    EXPECT_EQ(pipe.perspectiveGainDb[1], 0);

    // A pipe the project does not list gets no organ voicing, not the rank's.
    EXPECT_TRUE(v.organVoicingFor(1, 61).isNeutral());
    // Checked separately because isNeutral() does not look at baseHarm.
    EXPECT_EQ(v.organVoicingFor(1, 61).baseHarm, 0);
    EXPECT_EQ(v.organVoicingFor(2, 60).baseHarm, 16);
    EXPECT_FALSE(v.organVoicing.contains({99, 60}));
}

TEST(OrganVoicing, DesignerLayerReplacesTheOrganRecordOfItsPipeOnly) {
    settings::OrganVoicing v = loadedVoicing();
    settings::VoicingValues d;
    d.pitchCents = 7;
    // The key is the exact pair of rank and note. Note 69 of the same rank therefore keeps the
    // organ's 2 cents.
    v.designerVoicing[{1, 60}] = d;
    EXPECT_EQ(v.organVoicingFor(1, 60).pitchCents, 7);
    EXPECT_EQ(v.organVoicingFor(1, 69).pitchCents, 2);
}

TEST(OrganVoicing, IsNeutralIgnoresBaseHarmAndCountsNaNAsSet) {
    settings::VoicingValues v;
    v.baseHarm = 16;
    EXPECT_TRUE(v.isNeutral());
    // A NaN here must not pass for an untouched value. The slot is the third one, so isNeutral()
    // has to look at every slot and not just at the two perspectives this organ uses.
    v.presenceFreqOctaves[2] = std::nan("");
    EXPECT_FALSE(v.isNeutral());
}

TEST(OrganVoicing, PipePerspectiveLevelColumns) {
    settings::OrganVoicing v = loadedVoicing();
    settings::VoicingValues rank;
    rank.pitchCents = 1;
    rank.gainDb = 2;
    rank.toneGainDb = {1, 2, 0};
    settings::VoicingValues pipe;
    pipe.pitchCents = 3;
    pipe.perspectiveGainDb = {0, -4, 0};
    pipe.toneGainDb = {10, 20, 0};
    v.userVoicing[{1, -1}] = rank;
    v.userVoicing[{1, 60}] = pipe;
    // Column 0 is the pitch, 1 + 3 = 4. Columns 1 and 2 are the levels of the two perspectives,
    // with the overall gain included: 2 + 0 = 2 for "close" and 2 - 4 = -2 for "rear". The tone
    // gains follow, 1 + 10 and 2 + 20. Rank and pipe records of the user are summed throughout.
    EXPECT_EQ(v.pipePerspectiveLevel(1, 60, 0), 4);
    EXPECT_EQ(v.pipePerspectiveLevel(1, 60, 1), 2);
    EXPECT_EQ(v.pipePerspectiveLevel(1, 60, 2), -2);
    EXPECT_EQ(v.pipePerspectiveLevel(1, 60, 3), 11);  // tone of perspective (3 - 1) mod 2 = 0
    EXPECT_EQ(v.pipePerspectiveLevel(1, 60, 4), 22);
}

TEST(VoicingProfile, GoldensAndRoundTrip) {
    settings::OrganVoicing v = loadedVoicing();
    // The quote in the identity shows that the writer escapes it.
    v.organSampleSetId = "set:a\"b";
    EXPECT_EQ(settings::formatVoicingProfile(v),
              "{\n  \"format\": \"sonnarius-voicing-profile\",\n  \"schemaVersion\": 2,\n"
              "  \"sampleSetId\": \"set:a\\\"b\",\n  \"entries\": [\n\n  ]\n}\n");
    settings::VoicingValues rank;
    rank.pitchCents = -3.25;
    settings::VoicingValues pipe;
    // Written with ten decimal places, as 0.3333333333, so reading the profile does not give back
    // exactly one third.
    pipe.gainDb = 1.0 / 3.0;
    pipe.perspectiveGainDb = {0, -6, 9};  // the third perspective is not used and not written
    pipe.toneFreqOctaves = {0.5, 0, 0};
    v.userVoicing[{1, -1}] = rank;
    v.userVoicing[{1, 60}] = pipe;
    v.userVoicing[{1, 69}] = settings::VoicingValues{};  // neutral: not written
    const std::string text = settings::formatVoicingProfile(v);
    EXPECT_EQ(text,
              "{\n  \"format\": \"sonnarius-voicing-profile\",\n  \"schemaVersion\": 2,\n"
              "  \"sampleSetId\": \"set:a\\\"b\",\n  \"entries\": [\n"
              "    {\"rank\":1,\"note\":-1,\"pitchCents\":-3.25,\"gainDb\":0,\"perspectives\":{"
              "\"close\":{\"gainDb\":0,\"toneGainDb\":0,\"toneFreqOctaves\":0,\"presenceGainDb\":0,"
              "\"presenceFreqOctaves\":0},"
              "\"rear\":{\"gainDb\":0,\"toneGainDb\":0,\"toneFreqOctaves\":0,\"presenceGainDb\":0,"
              "\"presenceFreqOctaves\":0}}},\n"
              "    {\"rank\":1,\"note\":60,\"pitchCents\":0,\"gainDb\":0.3333333333,\"perspectives\":{"
              "\"close\":{\"gainDb\":0,\"toneGainDb\":0,\"toneFreqOctaves\":0.5,\"presenceGainDb\":0,"
              "\"presenceFreqOctaves\":0},"
              "\"rear\":{\"gainDb\":-6,\"toneGainDb\":0,\"toneFreqOctaves\":0,\"presenceGainDb\":0,"
              "\"presenceFreqOctaves\":0}}}\n"
              "  ]\n}\n");
    const settings::VoicingMap read = readVoicingProfile(text, v);
    ASSERT_EQ(read.size(), 2u);
    // Takes over everything but the user layer, so the second text differs from the first if
    // reading lost or changed any entry. The rounded gain prints the same digits again, which
    // makes equal bytes possible.
    settings::OrganVoicing again = v;
    again.userVoicing = read;
    EXPECT_EQ(settings::formatVoicingProfile(again), text);  // byte for byte
}

TEST(VoicingProfile, RefusalTable) {
    const settings::OrganVoicing v = loadedVoicing();
    const std::string id = v.organSampleSetId;
    const std::string ok = "{\"rank\":1,\"note\":60,\"pitchCents\":5}";
    struct Row {
        std::string text;
        std::string error;
    };
    // The rows also fix the order of the checks: the document with the wrong format has no
    // sampleset id either, yet the format is what gets reported. Version 2.7 passes as schema 2. A
    // rank given as a string drops that entry without an error, whereas an unknown pipe or a value
    // out of range refuses the whole profile.
    const Row rows[] = {
        {profile(ok, "2", id), ""},
        {profile(ok, "2.7", id), ""},
        {profile("{\"rank\":\"1\",\"note\":60,\"pitchCents\":5}", "2", id), ""},  // skipped, not refused
        {profile(ok, "1", id), "Voicing profile lacks a verifiable sampleset identity (schema 2 required)"},
        {"{\"format\":\"sonnarius-voicing-profile\",\"schemaVersion\":2,\"sampleSetId\":7}",
         "Voicing profile lacks a verifiable sampleset identity (schema 2 required)"},
        {profile(ok, "2", "set:another"), "Voicing profile belongs to a different sampleset"},
        {"{\"format\":\"sonnarius-voicing\",\"schemaVersion\":2}", "Wrong format"},
        {profile("{\"rank\":1,\"note\":61,\"pitchCents\":5}", "2", id), "Unknown pipe in profile"},
        {profile("{\"rank\":99,\"note\":-1,\"pitchCents\":5}", "2", id), "Unknown pipe in profile"},
        {profile("{\"rank\":1,\"note\":60,\"pitchCents\":1200.5}", "2", id), "Invalid pitch or gain in profile"},
        {profile("{\"rank\":1,\"note\":60,\"gainDb\":-61}", "2", id), "Invalid pitch or gain in profile"},
        {profile("{\"rank\":1,\"note\":60,\"perspectives\":{\"rear\":{\"toneGainDb\":37}}}", "2", id),
         "Invalid value range"},
        {profile("{\"rank\":1,\"note\":60,\"perspectives\":{\"close\":{\"presenceFreqOctaves\":-8.5}}}", "2", id),
         "Invalid value range"},
        {"[]", "Expected JSON object"},
    };
    for (const Row& r : rows) EXPECT_EQ(profileError(r.text, v), r.error) << r.text;

    // Note 69 has nothing but a zero gain and leaves no record. The gain of 70 dB belongs to
    // "gallery", which this organ lacks, so it neither refuses the profile nor appears in the
    // result.
    const settings::VoicingMap read = readVoicingProfile(
        profile("{\"rank\":1,\"note\":60,\"pitchCents\":5},{\"rank\":1,\"note\":69,\"gainDb\":0},"
                "{\"rank\":1,\"note\":-1,\"perspectives\":{\"close\":{\"gainDb\":-3},\"gallery\":{\"gainDb\":70}}}",
                "2", id),
        v);
    ASSERT_EQ(read.size(), 2u);  // the all-zero entry is dropped; unknown perspectives are ignored
    EXPECT_EQ(read.at({1, -1}).perspectiveGainDb[0], -3);
    EXPECT_EQ(read.at({1, 60}).pitchCents, 5);
}
