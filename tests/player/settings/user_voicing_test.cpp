/*
 * Checks how an organ's voicing corrections are loaded, saved and protected when a step fails, on
 * real files in a temporary folder. OrganUnderTest wires up the objects; load() must run before a
 * profile is saved or loaded, since it reads the project that gives the organ's identity, pipes
 * and profile path. The tests then change userVoicing directly, call the save or load functions
 * and look at the files, the voicing state and the messages caught by RecordingReporter. A failed
 * save or load must leave the corrections, the dirty flag and the earlier file as they were.
 */
#include "player/settings/user_voicing.h"
#include "tests/player/settings/voicing_fixture.h"
#include "tests/support/base/recording_reporter.h"
#include "tests/support/common/blocked_writes.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/platform/scoped_platform_services.h"

#include "player/organ/organ_project.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

using namespace sonnarius;
using namespace sonnarius::settings;
namespace fs = std::filesystem;

namespace {

// One organ as the player holds it: its project file, voicing, tuning and updater.
struct OrganUnderTest {
    OrganUnderTest(const fs::path& projectFile, const fs::path& settings)
        : project(projectFile), settingsFolder(settings) {
        store.setOrgan(settings, "x");
    }
    // The project as a run reads it; one that cannot be read gives no text.
    void load() {
        std::string text;
        try {
            text = organ::readOrganDocument(project);
        } catch (const std::exception&) {
        }
        settings::loadUserVoicing(voicing, updater, project, text, [](int id) { return id != 99; }, settingsFolder);
    }

    fixtures::ScopedPlatformServices platform;  // failures the user did not ask about go to the debugger output
    fs::path project;
    fs::path settingsFolder;
    settings::OrganVoicing voicing;
    settings::PreferenceStore store;
    settings::PipeTuning tuning{voicing, store};
    // Held by pointer because a ring is big: its records have at least 69 floats each and there
    // are thousands of slots. The pointer also makes this struct impossible to copy.
    std::unique_ptr<settings::VoicingUpdateRing> ring = std::make_unique<settings::VoicingUpdateRing>();
    settings::EngineRankTable engine;
    settings::VoicingUpdater updater{voicing, tuning, *ring, engine};
};

void writeProject(const fs::path& file, const std::string& text) {
    // The tests use subfolders such as "a" and "b" that do not exist yet, and writing a file does
    // not create them.
    fs::create_directories(file.parent_path());
    fixtures::writeWholeFile(file, text);
}

}  // namespace

TEST(UserVoicing, TwoOrgansWithTheSameProjectFileNameKeepTheirOwnProfiles) {
    fixtures::TempFolder tmp;
    const fs::path settings = tmp / "settings";
    writeProject(tmp / "a" / "organ.json", fixtures::voicedOrganProject());
    std::string other = fixtures::voicedOrganProject();
    // Swaps the 8 characters of "Voiced", quotes included, for another name plus a sampleSetId
    // member, so the second organ has an identity of its own. If the fixture no longer held that
    // name, find would give npos and replace would throw.
    other.replace(other.find("\"Voiced\""), 8, "\"Other\", \"sampleSetId\": \"other-set\"");
    writeProject(tmp / "b" / "organ.json", other);

    OrganUnderTest a(tmp / "a" / "organ.json", settings);
    OrganUnderTest b(tmp / "b" / "organ.json", settings);
    a.load();
    b.load();
    ASSERT_TRUE(a.voicing.userVoicingLoaded);
    // Both projects are called organ.json and share one settings folder, so the file name alone
    // cannot keep the profiles apart.
    ASSERT_NE(a.voicing.voicingProfilePath, b.voicing.voicingProfilePath);
    EXPECT_EQ(a.voicing.voicingProfilePath.parent_path(), settings);
    // rfind with position 0 looks at the start of the name only, so this is a prefix check.
    EXPECT_EQ(a.voicing.voicingProfilePath.filename().string().rfind("organ-", 0), 0u);

    // The same pipe gets a different value in each organ. If the two shared a file, the second
    // save would overwrite the first and a2 would read -7.
    a.voicing.userVoicing[{1, 60}].pitchCents = 4;
    b.voicing.userVoicing[{1, 60}].pitchCents = -7;
    ASSERT_TRUE(settings::writeVoicingProfile(a.voicing, a.voicing.voicingProfilePath));
    ASSERT_TRUE(settings::writeVoicingProfile(b.voicing, b.voicing.voicingProfilePath));

    // The next start of each organ finds its own corrections.
    fixtures::RecordingReporter reporter;
    // New objects on the same project and settings folder have nothing in memory from a and b, so
    // the values they show can only come from the files.
    OrganUnderTest a2(a.project, settings);
    OrganUnderTest b2(b.project, settings);
    a2.load();
    b2.load();
    EXPECT_EQ(a2.voicing.userVoicingFor(1, 60).pitchCents, 4);
    EXPECT_EQ(b2.voicing.userVoicingFor(1, 60).pitchCents, -7);
    EXPECT_TRUE(reporter.boxes.empty());
}

TEST(UserVoicing, AProfileIsAppliedWholeOrNotAtAll) {
    fixtures::TempFolder tmp;
    writeProject(tmp / "organ.json", fixtures::voicedOrganProject());
    OrganUnderTest o(tmp / "organ.json", tmp / "settings");
    o.load();
    {
        // The engine table is filled under its mutex, and the block ends the lock before the
        // updater is used. Only rank 1 is entered, at index 0; rank 2 of the project stays out, so
        // its pipes cannot be queued.
        std::lock_guard lock(o.engine.organMutex);
        o.engine.rankIndex = {{1, 0}};
        o.engine.engineRunning = true;
    }
    // Returns empty parameters, which is enough because this test counts the queued records and
    // does not look at their contents.
    class NullDesigner : public PipeDesigner {
        settings::PipeParams designPipeParams(const settings::PipeVoicingInput&) const override { return {}; }
        void applyWindToVoicing(int, int, settings::PipeVoicingInput&) const override {}
    } designer;
    o.updater.setDesigner(&designer);
    // An unsaved correction that the refused profiles must leave alone and the good one must
    // remove.
    o.voicing.userVoicing[{1, 60}].gainDb = 2;
    o.voicing.userVoicingDirty = true;

    fixtures::RecordingReporter reporter;
    fixtures::CurrentFolder here(tmp.path());  // where the start log lies
    const std::string id = o.voicing.organSampleSetId;
    // The first entry names an existing pipe and the second does not, as rank 1 has no note 70. A
    // loader that applied entries while reading would have changed pipe 69 before it met the
    // error.
    fixtures::writeWholeFile(
        tmp / "bad.json",
        "{\"format\":\"sonnarius-voicing-profile\",\"schemaVersion\":2,\"sampleSetId\":\"" + id +
            "\",\"entries\":[{\"rank\":1,\"note\":69,\"gainDb\":1},{\"rank\":1,\"note\":70,\"gainDb\":1}]}");
    EXPECT_FALSE(settings::loadVoicingProfile(o.voicing, o.updater, tmp / "bad.json"));
    ASSERT_EQ(reporter.boxes.size(), 1u);
    EXPECT_EQ(reporter.boxes[0].caption, "Voicing");
    EXPECT_EQ(reporter.boxes[0].text, "Voicing nicht geladen. Bisherige Einstellungen bleiben erhalten.\n" +
                                          (tmp / "bad.json").string() + ": Unknown pipe in profile");
    EXPECT_EQ(o.voicing.userVoicingFor(1, 60).gainDb, 2);
    EXPECT_TRUE(o.voicing.userVoicingDirty);
    // A file that does not exist goes the same way as a faulty one: false, a box with the path and
    // the reason, and no change to the voicing.
    EXPECT_FALSE(settings::loadVoicingProfile(o.voicing, o.updater, tmp / "missing.json"));
    EXPECT_EQ(reporter.boxes.back().text, "Voicing nicht geladen. Bisherige Einstellungen bleiben erhalten.\n" +
                                              (tmp / "missing.json").string() + ": does not exist");
    // A damaged text (cut inside a string) is refused with the parser's reason, which a window
    // says in its own box. Each refusal is in the start log.
    const std::string cut = "{\"format\":\"sonnarius-voicing-profile\",\"schemaVersion\":2,\"sampl";
    const std::string failure = settings::takeVoicingProfile(o.voicing, o.updater, cut, tmp / "cut.json");
    EXPECT_EQ(failure.rfind("Unterminated string at JSON offset ", 0), 0u) << failure;
    EXPECT_EQ(o.voicing.userVoicingFor(1, 60).gainDb, 2);
    // The two boxes are those of the loadVoicingProfile calls above. takeVoicingProfile hands its
    // reason back to the caller and shows none itself.
    EXPECT_EQ(reporter.boxes.size(), 2u);
    const std::string log = fixtures::readWholeFile(tmp / "SonnariusStart_v140.log");
    for (const char* name : {"bad.json: Unknown pipe in profile", "missing.json: does not exist",
                             "cut.json: Unterminated string at JSON offset"})
        EXPECT_NE(log.find("voicing profile not loaded, the voicing stays as it was: " + (tmp / name).string()),
                  std::string::npos)
            << log;

    fixtures::writeWholeFile(tmp / "good.json",
                             "{\"format\":\"sonnarius-voicing-profile\",\"schemaVersion\":2,\"sampleSetId\":\"" + id +
                                 "\",\"entries\":[{\"rank\":1,\"note\":69,\"gainDb\":1}]}");
    EXPECT_TRUE(settings::loadVoicingProfile(o.voicing, o.updater, tmp / "good.json"));
    // Pipe 60 is not in the file and goes from 2 back to 0: a loaded profile replaces the
    // corrections and is not merged into them.
    EXPECT_EQ(o.voicing.userVoicingFor(1, 60).gainDb, 0);
    EXPECT_EQ(o.voicing.userVoicingFor(1, 69).gainDb, 1);
    EXPECT_EQ(o.voicing.activeVoicingProfilePath, tmp / "good.json");
    EXPECT_FALSE(o.voicing.userVoicingDirty);
    // Nothing empties the ring in this test, so the count covers the refused loads too: they
    // queued nothing, and these 4 are pipes 36, 60, 69 and 72 of rank 1.
    EXPECT_EQ(o.ring->pending(), 4u);  // every listed pipe of the loaded rank was requeued
}

TEST(UserVoicing, FailedSaveKeepsThePreviousFileAndTellsTheUser) {
    fixtures::TempFolder tmp;
    writeProject(tmp / "organ.json", fixtures::voicedOrganProject());
    OrganUnderTest o(tmp / "organ.json", tmp / "settings");
    o.load();
    o.voicing.userVoicing[{1, 60}].gainDb = 2;
    const fs::path target = tmp / "profiles" / "mine.json";
    // The first save also has to create the "profiles" folder, which does not exist yet.
    ASSERT_TRUE(settings::writeVoicingProfile(o.voicing, target));
    const std::string before = fixtures::readWholeFile(target);

    fixtures::RecordingReporter reporter;
    o.voicing.userVoicing[{1, 60}].gainDb = 5;
    o.voicing.userVoicingDirty = true;
    {
        // The block limits how long the folder stays unwritable, so the checks below and the
        // removal of the temporary folder work normally.
        fixtures::UnwritableFolder full(target.parent_path());  // the temporary file cannot be made
        EXPECT_FALSE(settings::writeVoicingProfile(o.voicing, target));
    }
    ASSERT_EQ(reporter.boxes.size(), 1u);
    // The box says why and where (it said only that the file was not saved), in the window's words.
    const std::string shown = windowSentence(reporter.boxes[0].text);
    EXPECT_TRUE(shown.starts_with("Voicing-Datei konnte nicht gespeichert werden.\n" + target.string() +
                                  ": Die temporäre Profildatei kann nicht angelegt werden (neben " + target.string() +
                                  " kann keine temporäre Datei angelegt werden: Systemfehler "))
        << shown;
    // The file still holds the gain of 2 from the first save. The dirty flag has to stay set, or
    // the change to 5 would count as saved and could be lost.
    EXPECT_EQ(fixtures::readWholeFile(target), before);
    EXPECT_TRUE(o.voicing.userVoicingDirty);
}

// A save never loses a file it would replace that is not this organ's profile: the file is kept
// under a name of its own and the user is told; this organ's own profile is simply replaced.
TEST(UserVoicing, ASaveKeepsAProfileItCannotUseUnderItsOwnName) {
    struct Row {
        const char* what;
        std::string before;
        bool keptAside;
    };
    // An empty text stands for "write a valid profile first", because this organ's own profile can
    // only come from the writer. The second row is well-formed, but its sampleSetId "x" is not
    // this organ's.
    const Row rows[] = {
        {"damaged", "{\"format\": \"sonnarius-voicing-prof", true},
        {"another organ's", R"({"format": "sonnarius-voicing-profile", "schemaVersion": 2, "sampleSetId": "x"})", true},
        {"this organ's", "", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fixtures::TempFolder tmp;
        writeProject(tmp / "organ.json", fixtures::voicedOrganProject());
        OrganUnderTest o(tmp / "organ.json", tmp / "settings");
        o.load();
        const fs::path target = tmp / "mine.json";
        std::string before = r.before;
        if (before.empty()) {
            ASSERT_TRUE(settings::writeVoicingProfile(o.voicing, target));
            before = fixtures::readWholeFile(target);
        } else {
            fixtures::writeWholeFile(target, before);
        }
        o.voicing.userVoicing[{1, 60}].gainDb = 3;
        fixtures::RecordingReporter reporter;
        // Saved twice on purpose: the first save moves the foreign file aside, and the second
        // finds this organ's own profile and must not put that aside as well. The count below
        // therefore stays at 1.
        for (int save = 0; save < 2; ++save) ASSERT_TRUE(settings::writeVoicingProfile(o.voicing, target));
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(tmp.path())) {
            // The trailing dot in the prefix leaves out mine.json itself and matches just the
            // names derived from it.
            if (entry.path().filename().string().rfind("mine.json.", 0) == 0) aside.push_back(entry.path());
        }
        ASSERT_EQ(aside.size(), r.keptAside ? 1u : 0u);
        // Keeping a file aside is announced as a status line and does not make the save fail, so
        // both calls above still return true.
        ASSERT_EQ(reporter.statusLines.size(), r.keptAside ? 1u : 0u);
        if (r.keptAside) {
            EXPECT_EQ(fixtures::readWholeFile(aside[0]), before);
            EXPECT_NE(reporter.statusLines[0].find("kept as " + aside[0].filename().string()), std::string::npos)
                << reporter.statusLines[0];
        }
        // Whatever lay there before, the target ends up with the new correction. at() throws if
        // the pipe is absent, so a lost entry cannot pass as a zero.
        EXPECT_EQ(settings::readVoicingProfile(fixtures::readWholeFile(target), o.voicing).at({1, 60}).gainDb, 3);
    }
}

// A profile named through a link is saved into the file the link names: a damaged one there is
// kept aside beside it and the link stays (the link itself used to be moved aside and replaced by
// a file). A FIFO in the profile's place is refused and stays.
TEST(UserVoicing, ASaveThroughALinkReplacesTheFileItNamesAndAFifoIsRefused) {
    fixtures::TempFolder tmp;
    writeProject(tmp / "organ.json", fixtures::voicedOrganProject());
    OrganUnderTest o(tmp / "organ.json", tmp / "settings");
    o.load();
    o.voicing.userVoicing[{1, 60}].gainDb = 4;
    fs::create_directories(tmp / "real");
    fixtures::writeWholeFile(tmp / "real" / "mine.json", "{\"format\": \"sonnarius-voicing-prof");
    // The link text is relative and is resolved from the folder that holds the link, so it leads
    // to real/mine.json inside the temporary folder.
    fs::create_symlink("real/mine.json", tmp / "mine.json");
    fixtures::RecordingReporter reporter;
    ASSERT_TRUE(settings::writeVoicingProfile(o.voicing, tmp / "mine.json"));
    EXPECT_TRUE(fs::is_symlink(tmp / "mine.json"));
    EXPECT_EQ(settings::readVoicingProfile(fixtures::readWholeFile(tmp / "real" / "mine.json"), o.voicing).at({1, 60}).gainDb,
              4);
    std::size_t kept = 0;
    // Adds 1 for each file ending in .bad. Looking in "real" shows that the damaged file is kept
    // beside the link's target and not beside the link.
    for (const auto& entry : fs::directory_iterator(tmp / "real")) kept += entry.path().extension() == ".bad";
    EXPECT_EQ(kept, 1u);

    // Opening a FIFO normally waits for the other end, so a save that opened it to look at the old
    // profile could hang. The refusal has to come from the file type.
    ASSERT_EQ(::mkfifo((tmp / "fifo.json").c_str(), 0600), 0);
    EXPECT_FALSE(settings::writeVoicingProfile(o.voicing, tmp / "fifo.json"));
    ASSERT_FALSE(reporter.boxes.empty());
    EXPECT_NE(reporter.boxes.back().text.find("cannot replace " + (tmp / "fifo.json").string() +
                                              ": it is a FIFO, not a regular file"),
              std::string::npos)
        << reporter.boxes.back().text;
    EXPECT_TRUE(fs::is_fifo(tmp / "fifo.json"));
}

TEST(UserVoicing, UnreadableProjectIsTriedAgain) {
    fixtures::TempFolder tmp;
    OrganUnderTest o(tmp / "organ.json", tmp / "settings");
    // No project file exists yet, so the text is empty. The flag must stay false, since a failure
    // remembered as loaded would block the second attempt.
    o.load();
    EXPECT_FALSE(o.voicing.userVoicingLoaded);
    writeProject(tmp / "organ.json", fixtures::voicedOrganProject());
    o.load();
    EXPECT_TRUE(o.voicing.userVoicingLoaded);
    // Rank 99 is in the project but is missing here, because the lambda in load() says it is not
    // in the organ.
    EXPECT_EQ(o.voicing.voicingRankIds, (std::vector<int>{1, 2}));
}

// Each failing step of a save names itself; a folder that cannot be made is not taken for the
// temporary file.
TEST(UserVoicing, FailedSaveNamesTheStepThatFailed) {
    enum class Block { Folder, Temporary, Write, Replace };
    struct Row {
        Block block;
        const char* expected;
        // Null where there is no wrong message to rule out; the check at the end of the loop is
        // then skipped.
        const char* notExpected;
    };
    const Row rows[] = {
        {Block::Folder, "Cannot create profile folder", "Cannot open temporary profile"},
        {Block::Temporary, "Cannot open temporary profile", nullptr},
        {Block::Replace, "it is a folder, not a regular file", nullptr},
        {Block::Write, "Incomplete write", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.expected);
        fixtures::TempFolder tmp;
        writeProject(tmp / "organ.json", fixtures::voicedOrganProject());
        OrganUnderTest o(tmp / "organ.json", tmp / "settings");
        o.load();
        o.voicing.userVoicing[{1, 60}].gainDb = 2;
        const fs::path target = tmp / "profiles" / "mine.json";
        // Optional, because a row needs at most one of these obstacles and it has to outlast the
        // switch. Both are set up after load(), so that they hit the save alone.
        std::optional<fixtures::UnwritableFolder> unwritable;
        std::optional<fixtures::FileSizeLimit> full;
        switch (r.block) {
            case Block::Folder:  // a plain file where the folder should be
                // A folder cannot be created under a name that a plain file already has, so the
                // save stops before it gets to the temporary file.
                fixtures::writeWholeFile(tmp / "profiles", "file");
                break;
            case Block::Temporary:
                fs::create_directories(target.parent_path());
                unwritable.emplace(target.parent_path());
                break;
            case Block::Write:  // the disk fills at the first byte
                fs::create_directories(target.parent_path());
                full.emplace(0);
                break;
            case Block::Replace:  // a folder with content where the profile should be: refused before
                                  // anything is written
                fs::create_directories(target / "inside");
                break;
        }
        // A failed save must not make its target the active profile, or later work would refer to
        // a file that was never written.
        const fs::path activeBefore = o.voicing.activeVoicingProfilePath;
        fixtures::RecordingReporter reporter;
        EXPECT_FALSE(settings::writeVoicingProfile(o.voicing, target));
        // The obstacles are lifted straight after the save, before the results are checked and the
        // temporary folder is removed.
        unwritable.reset();
        full.reset();
        EXPECT_EQ(o.voicing.activeVoicingProfilePath, activeBefore);
        // The box names the step and the file.
        ASSERT_EQ(reporter.boxes.size(), 1u);
        const std::string& said = reporter.boxes[0].text;
        EXPECT_TRUE(said.starts_with("The voicing file could not be saved.\n" + target.string() + ": ")) << said;
        EXPECT_NE(said.find(r.expected), std::string::npos) << said;
        if (r.notExpected) {
            EXPECT_EQ(said.find(r.notExpected), std::string::npos) << said;
        }
    }
}
