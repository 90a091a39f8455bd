#include <gtest/gtest.h>

#include <memory>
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
#include "tests/support/base/scoped_process_services.h"
#include "tests/support/common/temp_folder.h"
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
    SetterStartup start(Setter& setter) {
        return loadSetterAtStartup(setter, kOrgan, rig.setterLogic, settingsFolder, &preferences,
                                   [this](const std::string& line) { log.push_back(line); });
    }
    void writeSetterFile(const std::string& profile, const std::string& version) {
        fixtures::writeWholeFile(setterFilePath(settingsFolder, "Dom.Orgel"),
                                 R"({"format":"sonnarius-setter-markers","schemaVersion":"2","organId":"Dom.Orgel",)"
                                 R"("organVersion":)" + jsonQuoted(version) +
                                     R"(,"setterProfile":)" + jsonQuoted(profile) + "}");
    }
    std::string identity() { return organ::computeVoicingIdentity(parseJson(kOrgan)); }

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
        SetterCommand store;
        store.kind = SetterCommand::General;
        store.value = 3;
        store.store = true;
        ASSERT_TRUE(setter.postCommand(store));
        ASSERT_TRUE(setter.drainCommands(rig.setterLogic, rig.tick()));
        ASSERT_TRUE(saveSetterPreference(setter, preferences));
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

TEST_F(SetterStartupTest, ForeignSetterFileIsIgnoredWithAWarning) {
    std::filesystem::create_directories(settingsFolder);
    writeSetterFile(profileOf("Dom.Orgel", kGeneral1A), "another voicing");
    Setter setter;
    EXPECT_EQ(start(setter).profileSource, "none");
    EXPECT_EQ(log.front(), "WARNING: existing setter/marker file is invalid or belongs to another organ");
    EXPECT_TRUE(setter.loaded());
}

TEST_F(SetterStartupTest, RefusedProfilesAndConfigurations) {
    // A stored profile the bank refuses: said, and the setter starts empty.
    preferences.setOrgan(settingsFolder, "Dom.Orgel");
    std::filesystem::create_directories(settingsFolder);
    ASSERT_TRUE(preferences.set(kSetterPreferenceKey, profileOf("Other", "")));
    {
        Setter setter;
        EXPECT_EQ(start(setter).profileSource, "none");
        EXPECT_EQ(log.front(), "WARNING: stored setter profile ignored: Setter profile belongs to another organ");
        EXPECT_TRUE(setter.loaded());
    }
    // The setter file's own profile refused: the start stops.
    writeSetterFile(profileOf("Other", ""), identity());
    Setter refused;
    try {
        start(refused);
        ADD_FAILURE() << "loaded a foreign profile";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Setter initialization failed: Setter profile belongs to another organ");
    }
    EXPECT_FALSE(refused.loaded());
    // Without a settings folder nothing is read or made.
    Setter offline;
    const SetterStartup none = loadSetterAtStartup(offline, kOrgan, rig.setterLogic, {}, &preferences, nullptr);
    EXPECT_EQ(none.profileSource, "none");
    EXPECT_TRUE(none.pointerPath.empty());
    EXPECT_EQ(*offline.profileJson(), profileOf("Dom.Orgel", ""));
    // A member the logic lacks.
    LogicRig onlyA({kA});
    Setter missing;
    try {
        loadSetterAtStartup(missing, kOrgan, onlyA.setterLogic, folder / "elsewhere", nullptr, nullptr);
        ADD_FAILURE() << "loaded without stop B";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Setter initialization failed: Unknown property: stop_B.selected");
    }
}

}  // namespace
}  // namespace sonnarius::registration
