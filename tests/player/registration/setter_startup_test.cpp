#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_escape.h"
#include "common/json_parser.h"
#include "player/organ/organ_identity.h"
#include "player/registration/setter_files.h"
#include "player/registration/setter_startup.h"
#include "player/settings/preference_store.h"
#include "tests/player/registration/setter_rig.h"
#include "tests/support/base/recording_reporter.h"
#include "tests/support/base/scoped_process_services.h"
#include "tests/support/common/blocked_writes.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/common/waiting_fifo.h"
#include "tests/support/platform/scoped_platform_services.h"

namespace sonnarius::registration {
namespace {

using testing::LogicRig;

using testing::kA;
using testing::kB;

constexpr const char* kOrgan =
    R"({"organ": {"id": "Dom.Orgel", "version": "2"}, "manuals": [{"id": 1}],
        "stops": [{"id": "A", "manualId": 1}, {"id": "B", "manualId": 1}]})";

std::string profileOf(const std::string& organId, const std::string& generals) {
    return R"({"format":"sonnarius-setter-profile","schemaVersion":1,"organId":)" + jsonQuoted(organId) +
           R"(,"step":0,"sequence":[],"generals":[)" + generals + R"(],"divisionals":[]})";
}

class SetterStartupTest : public ::testing::Test {
protected:
    // The start reads and checks the profile before any sample loads; the setter loads it with the
    // logic, reading nothing.
    SetterStartup start(Setter& setter) {
        const auto sink = [this](const std::string& line) { log.push_back(line); };
        const SetterProfileOfRun read =
            readSetterProfileOfRun(kOrgan, rig.setterLogic, settingsFolder, &preferences, sink);
        return loadSetterAtStartup(setter, kOrgan, rig.setterLogic, read, sink);
    }
    void writeSetterFile(const std::string& profile, const std::string& version) {
        fixtures::writeWholeFile(setterFilePath(settingsFolder, "Dom.Orgel"),
                                 R"({"format":"sonnarius-setter-markers","schemaVersion":"2","organId":"Dom.Orgel",)"
                                 R"("organVersion":)" + jsonQuoted(version) +
                                     R"(,"setterProfile":)" + jsonQuoted(profile) + "}");
    }
    std::string identity() { return organ::computeVoicingIdentity(parseJson(kOrgan)); }
    // The person stores the drawn stops on general `piston` (SET, then the piston).
    void storeGeneral(Setter& setter, std::int32_t piston) {
        SetterCommand store;
        store.kind = SetterCommand::General;
        store.value = piston;
        store.store = true;
        ASSERT_TRUE(setter.postCommand(store));
        ASSERT_TRUE(setter.drainCommands(rig.setterLogic, rig.tick()));
    }

    fixtures::CapturedDebugOutput debug;
    fixtures::ScopedProcessServices services;
    fixtures::TempFolder folder;
    std::filesystem::path settingsFolder = folder / "Sonnarius";
    settings::PreferenceStore preferences;
    LogicRig rig{{kA, kB}};
    std::vector<std::string> log;
};

const std::string kGeneral1A = R"({"piston":1,"states":{"stop_A.selected":true}})";

// What the player stores when it ends comes back at the next start, byte for byte.
TEST_F(SetterStartupTest, ShutdownSaveIsReadBackAtTheNextStart) {
    {
        Setter setter;
        const SetterStartup startup = start(setter);
        EXPECT_EQ(startup.profileSource, "none");
        EXPECT_EQ(startup.pointerPath.parent_path(), settingsFolder);
        rig.set(kA, true);
        storeGeneral(setter, 3);
        ASSERT_EQ(storeProfilesAtExit(&setter, nullptr, nullptr, {}, preferences), std::vector<std::string>{});
    }
    Setter next;
    EXPECT_EQ(start(next).profileSource, "stored profile");
    EXPECT_EQ(*next.profileJson(), preferences.get(kSetterPreferenceKey));
    EXPECT_NE(next.profileJson()->find(R"("generals":[{"piston":3,)"), std::string::npos) << *next.profileJson();
    EXPECT_EQ(log.back(), "Setter loaded: 1000 sequence slots, 10 generals");
}

TEST_F(SetterStartupTest, ValidSetterFileWinsOverTheStoredProfile) {
    std::filesystem::create_directories(settingsFolder);
    writeSetterFile(profileOf("Dom.Orgel", kGeneral1A), identity());
    preferences.setOrgan(settingsFolder, "Dom.Orgel");
    ASSERT_TRUE(preferences.set(kSetterPreferenceKey, profileOf("Dom.Orgel", "")));
    Setter setter;
    EXPECT_EQ(start(setter).profileSource, "setter file");
    EXPECT_EQ(*setter.profileJson(), profileOf("Dom.Orgel", kGeneral1A));
}

// A setter file that cannot be used never stops the start: the warning names the file and why, in
// the start log and to the person, the setter loads (with the stored profile, here none), and the
// file, another tool's, stays as it was. A profile inside a valid record keeps what fits.
TEST_F(SetterStartupTest, ADamagedOrUnfittingSetterFileIsNamedWithItsReasonAndNeverStopsTheStart) {
    enum class Make { Text, Fifo, LinkToZero };
    struct Case {
        const char* what;
        Make make;
        std::string text;           // the file's bytes (Text)
        std::string reason;         // what the warning says after the file's name
        std::string source;         // the profile the setter loaded from
        std::string generals;       // the generals it holds then
    };
    const std::string head = R"({"format":"sonnarius-setter-markers","schemaVersion":"2","organId":"Dom.Orgel",)";
    const std::string version = R"("organVersion":)" + jsonQuoted(identity());
    const auto withProfile = [&](const std::string& profile) {
        return head + version + R"(,"setterProfile":)" + jsonQuoted(profile) + "}";
    };
    const std::string general11 = R"({"piston":11,"states":{"stop_B.selected":true}})";
    const std::vector<Case> cases = {
        {"an entry the organ refuses", Make::Text, withProfile(profileOf("Dom.Orgel", kGeneral1A + "," + general11)),
         ": left out general piston 11: Invalid profile index", "setter file", kGeneral1A},
        {"a profile that is not JSON", Make::Text, withProfile("{\"format\":"),
         " ignored: setter profile refused: ", "none", ""},
        {"a foreign profile", Make::Text, withProfile(profileOf("Other", "")),
         " ignored: setter profile refused: Setter profile belongs to another organ", "none", ""},
        {"an invalid outer record", Make::Text, "{\"format\": \"sonnarius-setter-markers\"",
         " ignored: not a flat JSON object of strings: the setter file ends before its object does (at offset 37)",
         "none", ""},
        {"a number for a string", Make::Text, R"({"format":"sonnarius-setter-markers","schemaVersion":2})",
         " ignored: not a flat JSON object of strings: the setter file is not valid JSON (at offset 53)", "none", ""},
        {"an escape above 0x7F", Make::Text, head + version + R"(,"setterProfile":"x","marker.1":"M\u00e4rz"})",
         " ignored: not a flat JSON object of strings: the setter file holds a \\u escape above 0x7F (at offset 185)",
         "none", ""},
        {"another version of the organ", Make::Text, head + R"("organVersion":"old",)" + R"("setterProfile":"x"})",
         " ignored: written for another version of the organ (\"organVersion\" differs)", "none", ""},
        {"an empty marker order piece", Make::Text,
         head + version + R"(,"setterProfile":"x","marker.1":"a","markerOrder":"1,,1"})",
         " ignored: \"markerOrder\" holds \"\", not a marker number", "none", ""},
        {"a FIFO", Make::Fifo, "", " ignored: is a FIFO, not a regular file", "none", ""},
        {"a link to /dev/zero", Make::LinkToZero, "", " ignored: is a character device, not a regular file", "none", ""},
    };
    std::filesystem::create_directories(settingsFolder);
    const std::filesystem::path file = setterFilePath(settingsFolder, "Dom.Orgel");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file);
        std::optional<fixtures::WaitingFifo> fifo;
        if (c.make == Make::Text) fixtures::writeWholeFile(file, c.text);
        if (c.make == Make::Fifo) fifo.emplace(file);
        if (c.make == Make::LinkToZero) std::filesystem::create_symlink("/dev/zero", file);
        fixtures::RecordingReporter reporter;
        log.clear();
        Setter setter;
        const SetterStartup startup = start(setter);
        EXPECT_FALSE(fifo && fifo->readerWaited());
        EXPECT_TRUE(setter.loaded());
        EXPECT_EQ(startup.profileSource, c.source);
        EXPECT_EQ(*setter.profileJson(), profileOf("Dom.Orgel", c.generals));
        ASSERT_EQ(log.size(), 3u);
        EXPECT_TRUE(log[0].starts_with("WARNING: setter file " + file.string() + c.reason)) << log[0];
        // The start log says which profile the setter took, and why.
        EXPECT_TRUE(log[1].starts_with(c.source == "setter file"
                                           ? "Setter profile: from the setter file " + file.string() +
                                                 " (a valid setter file comes before the stored preferences"
                                           : "Setter profile: none (the setter file " + file.string() +
                                                 " was ignored, nothing stored in "))
            << log[1];
        EXPECT_EQ(reporter.statusLines, std::vector<std::string>{log[0]});
        EXPECT_TRUE(c.make != Make::Text || fixtures::readWholeFile(file) == c.text);  // another tool's file
        fifo.reset();
        std::filesystem::remove(file);
    }
}

// A stored profile with entries the organ refuses keeps the others; the stored text is kept under a
// name of its own beside the preferences, which then hold what was taken. One refused whole is
// kept the same way and taken out. Either way the person is told.
TEST_F(SetterStartupTest, AStoredProfileKeepsWhatFitsAndTheRefusedTextIsKept) {
    const std::string general1 = R"({"piston":1,"states":{"stop_A.selected":true}})";
    const std::string general2 = R"({"piston":2,"states":{"stop_B.selected":false}})";
    const std::string slot5 = R"({"slot":5,"states":{"stop_A.selected":true,"stop_B.selected":true}})";
    const std::string stored = R"({"format":"sonnarius-setter-profile","schemaVersion":1,"organId":"Dom.Orgel",)"
                               R"("step":1200,"sequence":[)" + slot5 + R"(,{"slot":1000,"states":{}}],"generals":[)" +
                               general1 + "," + general2 +
                               R"(,{"piston":11,"states":{"stop_A.selected":true}},{"piston":2,"states":{}},)"
                               "{\"piston\":3,\"states\":{\"stop_\xC3(.selected\":true}}],"
                               R"("divisionals":[{"manualId":9,"piston":1,"states":{}}]})";
    std::filesystem::create_directories(settingsFolder);
    preferences.setOrgan(settingsFolder, "Dom.Orgel");
    ASSERT_TRUE(preferences.set(kSetterPreferenceKey, stored));
    fixtures::RecordingReporter reporter;
    Setter setter;
    EXPECT_EQ(start(setter).profileSource, "stored profile");
    const std::string kept = R"({"format":"sonnarius-setter-profile","schemaVersion":1,"organId":"Dom.Orgel",)"
                             R"("step":0,"sequence":[)" + slot5 + R"(],"generals":[)" + general1 + "," + general2 +
                             R"(],"divisionals":[]})";
    EXPECT_EQ(*setter.profileJson(), kept);
    EXPECT_EQ(preferences.get(kSetterPreferenceKey), kept);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1], "Setter profile: from the stored preferences " + preferences.documentPath().string() +
                          " (no setter file " + setterFilePath(settingsFolder, "Dom.Orgel").string() + ")");
    EXPECT_EQ(log[0].substr(0, log[0].find(" (stored as")),
              "WARNING: stored setter profile: left out sequence slot 1000: Invalid profile index; general piston 11: "
              "Invalid profile index; general piston 2: Invalid or duplicate general piston; general piston 3: "
              "Combination member name is not valid UTF-8; divisional piston 1 of "
              "manual 9: Invalid or duplicate divisional piston; step 1200 (the sequence starts at 0): Invalid profile "
              "index");
    EXPECT_EQ(reporter.statusLines, std::vector<std::string>{log[0]});
    const std::string keptAs = log[0].substr(log[0].find("; kept as ") + 10);
    EXPECT_EQ(fixtures::readWholeFile(settingsFolder / keptAs.substr(0, keptAs.size() - 1)), stored);

    // Refused whole: kept, and no longer stored.
    ASSERT_TRUE(preferences.set(kSetterPreferenceKey, profileOf("Other", "")));
    log.clear();
    Setter other;
    EXPECT_EQ(start(other).profileSource, "none");
    EXPECT_TRUE(log[0].starts_with("WARNING: stored setter profile ignored: Setter profile belongs to another organ "
                                   "(stored as \"setter\" in " + preferences.documentPath().string() + "; kept as "))
        << log[0];
    EXPECT_EQ(preferences.get(kSetterPreferenceKey), "");
    EXPECT_TRUE(other.loaded());
}

// A setter file whose every entry the organ refuses (member names that are not UTF-8) loads what is
// left, nothing; a run that only read it stores nothing at its end, so the stored generals 1 and 2
// and sequence slot 5 stay (they used to be replaced by the empty remainder). What the person
// changes is stored.
TEST_F(SetterStartupTest, ASetterFileTheRunOnlyReadNeverReplacesTheStoredProfile) {
    const std::string slot5 = R"({"slot":5,"states":{"stop_A.selected":true}})";
    const std::string general1 = R"({"piston":1,"states":{"stop_A.selected":true}})";
    const std::string general2 = R"({"piston":2,"states":{"stop_B.selected":true}})";
    const std::string stored = R"({"format":"sonnarius-setter-profile","schemaVersion":1,"organId":"Dom.Orgel",)"
                               R"("step":0,"sequence":[)" + slot5 + R"(],"generals":[)" + general1 + "," + general2 +
                               R"(],"divisionals":[]})";
    std::filesystem::create_directories(settingsFolder);
    preferences.setOrgan(settingsFolder, "Dom.Orgel");
    ASSERT_TRUE(preferences.set(kSetterPreferenceKey, stored));
    const std::string notUtf8 = "{\"stop_\xC3(.selected\":true}";
    writeSetterFile(R"({"format":"sonnarius-setter-profile","schemaVersion":1,"organId":"Dom.Orgel","step":0,)"
                    R"("sequence":[{"slot":5,"states":)" + notUtf8 + R"(}],"generals":[{"piston":1,"states":)" +
                        notUtf8 + R"(},{"piston":2,"states":)" + notUtf8 + R"(}],"divisionals":[]})",
                    identity());
    {
        Setter setter;
        EXPECT_EQ(start(setter).profileSource, "setter file");
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[0], "WARNING: setter file " + setterFilePath(settingsFolder, "Dom.Orgel").string() +
                              ": left out sequence slot 5: Combination member name is not valid UTF-8; general piston "
                              "1: Combination member name is not valid UTF-8; general piston 2: Combination member "
                              "name is not valid UTF-8");
        EXPECT_NE(log[1].find("the stored preferences stay as they are"), std::string::npos) << log[1];
        EXPECT_EQ(*setter.profileJson(), profileOf("Dom.Orgel", ""));
        EXPECT_EQ(storeProfilesAtExit(&setter, nullptr, nullptr, {}, preferences), std::vector<std::string>{});
        EXPECT_EQ(preferences.get(kSetterPreferenceKey), stored);
    }
    Setter changed;
    start(changed);
    rig.set(kA, true);
    storeGeneral(changed, 3);
    EXPECT_EQ(storeProfilesAtExit(&changed, nullptr, nullptr, {}, preferences), std::vector<std::string>{});
    EXPECT_EQ(preferences.get(kSetterPreferenceKey), *changed.profileJson());
    EXPECT_NE(preferences.get(kSetterPreferenceKey).find(R"("generals":[{"piston":3,)"), std::string::npos);
}

// Whatever profile a start can load it can store: a setter file's profile of 2 MiB (names the
// configuration lacks stay in a combination) is stored once the person changed it, where the store
// used to refuse anything over 1 MiB without a reason. A store that fails says the document and
// why: here the document's temporary file cannot be made, as a folder is in its place.
TEST_F(SetterStartupTest, AnyProfileTheStartLoadsIsStoredAndAFailedStoreSaysWhy) {
    std::string names;
    for (int i = 0; names.size() < 2'097'152; ++i) names += "\"unknown_" + std::to_string(i) + ".selected\":true,";
    const std::string big = profileOf("Dom.Orgel", R"({"piston":1,"states":{)" + names + R"("stop_A.selected":true}})");
    std::filesystem::create_directories(settingsFolder);
    writeSetterFile(big, identity());
    preferences.setOrgan(settingsFolder, "Dom.Orgel");
    Setter setter;
    EXPECT_EQ(start(setter).profileSource, "setter file");
    rig.set(kA, true);
    storeGeneral(setter, 2);
    ASSERT_GT(setter.profileJson()->size(), 2'097'152u);
    EXPECT_EQ(storeProfilesAtExit(&setter, nullptr, nullptr, {}, preferences), std::vector<std::string>{});
    EXPECT_EQ(preferences.get(kSetterPreferenceKey), *setter.profileJson());

    storeGeneral(setter, 3);  // the profile changed once more
    std::vector<std::string> failures;
    {
        fixtures::UnwritableFolder full(preferences.documentPath().parent_path());
        failures = storeProfilesAtExit(&setter, nullptr, nullptr, {}, preferences);
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "the setter profile was not stored: cannot create a temporary file beside " +
                               preferences.documentPath().string() + ": system error 13 (Permission denied)");
}

TEST_F(SetterStartupTest, ConfigurationsTheLogicRefusesStillStopTheStart) {
    // Without a settings folder nothing is read or made.
    Setter offline;
    const SetterProfileOfRun nothing = readSetterProfileOfRun(kOrgan, rig.setterLogic, {}, &preferences, nullptr);
    EXPECT_EQ(nothing.why, "Setter profile: none (no settings folder)");
    const SetterStartup none = loadSetterAtStartup(offline, kOrgan, rig.setterLogic, nothing, nullptr);
    EXPECT_EQ(none.profileSource, "none");
    EXPECT_TRUE(none.pointerPath.empty());
    EXPECT_EQ(*offline.profileJson(), profileOf("Dom.Orgel", ""));
    EXPECT_FALSE(std::filesystem::exists(settingsFolder));
    // A member the logic lacks: refused by the start's reading, before any sample loads, and by
    // the load itself.
    LogicRig onlyA({kA});
    try {
        readSetterProfileOfRun(kOrgan, onlyA.setterLogic, folder / "elsewhere", nullptr, nullptr);
        ADD_FAILURE() << "read without stop B";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Setter initialization failed: Unknown property: stop_B.selected");
    }
    Setter missing;
    try {
        loadSetterAtStartup(missing, kOrgan, onlyA.setterLogic, SetterProfileOfRun{}, nullptr);
        ADD_FAILURE() << "loaded without stop B";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Setter initialization failed: Unknown property: stop_B.selected");
    }
    EXPECT_FALSE(missing.loaded());
}

// A profile the start took but the logic the samples loaded with refuses after all loads nothing
// of it: the setter starts empty and says why, reading no file.
TEST_F(SetterStartupTest, AProfileTheLoadedLogicRefusesIsSaidAndTheSetterStartsEmpty) {
    SetterProfileOfRun read;
    read.profile = profileOf("Other", "");
    read.source = "stored profile";
    read.why = "Setter profile: from the stored preferences x (no setter file y)";
    fixtures::RecordingReporter reporter;
    Setter setter;
    const SetterStartup startup = loadSetterAtStartup(setter, kOrgan, rig.setterLogic, read,
                                                      [this](const std::string& line) { log.push_back(line); });
    EXPECT_EQ(startup.profileSource, "none");
    EXPECT_TRUE(setter.loaded());
    EXPECT_EQ(*setter.profileJson(), profileOf("Dom.Orgel", ""));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], read.why);
    EXPECT_EQ(log[1], "WARNING: stored setter profile ignored: Setter profile belongs to another organ");
    EXPECT_EQ(reporter.statusLines, std::vector<std::string>{log[1]});
}

}  // namespace
}  // namespace sonnarius::registration
