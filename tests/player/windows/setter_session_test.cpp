/*
 * Drives a setter session through saving, loading and closing, with a scripted prompter standing
 * in for dialogs and message boxes, and compares the resulting files, box texts and flags. A test
 * first scripts answers and paths, then calls the session, then reads what the prompter recorded.
 * Posting a command or a load only queues it: rig.drain() runs the queue, and
 * completePendingLoad() afterwards settles the load's outcome. A load that is to take effect
 * therefore needs loadInteractive(), drain and completePendingLoad() in that order.
 */
#include "player/windows/setter_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/system_error.h"
#include "tests/support/windows/scripted_prompter.h"
#include "tests/support/windows/setter_fixture.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/common/waiting_fifo.h"

namespace sonnarius::windows::testing {
namespace {

using registration::SetterCommand;

class SetterSessionTest : public ::testing::Test {
protected:
    // Declaration order matters here: members are built from top to bottom, so the session can
    // take the rig's setter and the prompter, and the pointer path can use the temporary folder.
    // GoogleTest builds a new fixture for each test, so no state carries over.
    fixtures::TempFolder work;
    LoadedSetter rig;
    ScriptedPrompter prompter;
    SetterSession session{rig.setter, prompter};
    std::filesystem::path pointer = work.path() / "settings" / "setter-last-x.txt";

    void SetUp() override {
        ASSERT_TRUE(rig.loaded);
        std::filesystem::create_directories(pointer.parent_path());  // the player makes it at start
        session.setPointerPath(pointer);
        session.setProfileFolder(work.path());
    }
    // Posts and drains in one go, so the store has taken effect on return. Tests that need a
    // command still waiting call session.post() themselves. A failed ASSERT in here leaves only
    // this helper, not the calling test.
    void storeGeneral(std::int32_t piston) {
        ASSERT_TRUE(session.post(rig.command(SetterCommand::General, piston, true)));
        rig.drain();
    }
    // The text comes from the setter's present state, not from a file, so comparing it with a file
    // shows whether the two agree at that moment.
    std::string profile() const { return *rig.setter.profileJson(); }
};

TEST_F(SetterSessionTest, SavingWritesTheProfileAndThePointerFileAndClearsUnsaved) {
    EXPECT_FALSE(session.unsaved());  // a fresh setter has nothing to save
    rig.logic.values = {true, true, false};
    storeGeneral(3);
    EXPECT_TRUE(session.unsaved());

    const auto file = work.path() / "profiles" / "mine.json";
    // One path is scripted for two saves: the first dialog takes it, and the second finds none
    // left, which counts as cancelled.
    prompter.files = {file.string()};
    ASSERT_TRUE(session.saveInteractive());
    EXPECT_EQ(fixtures::readWholeFile(file), profile());
    EXPECT_EQ(fixtures::readWholeFile(pointer), file.string());
    EXPECT_FALSE(session.unsaved());
    EXPECT_EQ(session.lastProfilePath(), file);
    ASSERT_EQ(prompter.choices.size(), 1u);
    EXPECT_TRUE(prompter.choices[0].save);
    // With no file used yet, the dialog is offered a bare file name plus the profile folder from
    // SetUp(). After a save, the default becomes the full path of that file.
    EXPECT_EQ(prompter.choices[0].defaultPath, "registration.setter.json");
    EXPECT_EQ(prompter.choices[0].folder, work.path().string());

    // The next dialog offers the file last used; cancelling it saves nothing.
    storeGeneral(4);
    EXPECT_FALSE(session.saveInteractive());
    EXPECT_EQ(prompter.choices.back().defaultPath, file.string());
    EXPECT_TRUE(session.unsaved());
}

TEST_F(SetterSessionTest, APointerFileThatCannotBeWrittenOnlyWarns) {
    storeGeneral(1);
    // The parent folder is deliberately not created, so writing the pointer file fails while the
    // profile itself can still be written. The save must still return true and clear the unsaved
    // flag.
    session.setPointerPath(work.path() / "no-such-folder" / "setter-last-x.txt");
    const auto file = work.path() / "kept.json";
    prompter.files = {file.string()};
    EXPECT_TRUE(session.saveInteractive());
    EXPECT_EQ(fixtures::readWholeFile(file), profile());
    EXPECT_FALSE(session.unsaved());
    ASSERT_EQ(prompter.warned.size(), 1u);
    const auto pointerFile = work.path() / "no-such-folder" / "setter-last-x.txt";
    EXPECT_EQ(prompter.warned[0],
              "Setzer: Das Setzerprofil wurde gespeichert, die Datei mit dem zuletzt benutzten Profil aber nicht.\n" +
                  pointerFile.string() + ": im Ordner " + pointerFile.parent_path().string() +
                  " kann keine Datei angelegt werden: Systemfehler 2 (Datei oder Ordner nicht gefunden)");
    EXPECT_TRUE(prompter.failed.empty());
}

TEST_F(SetterSessionTest, SavingIsRefusedWhileCommandsWaitAndAFailedWriteKeepsUnsaved) {
    storeGeneral(1);
    // Posted without a drain, so the command is still queued when the save is tried. A path is
    // scripted as well, so the refusal cannot be mistaken for a cancelled dialog.
    ASSERT_TRUE(session.post(rig.command(SetterCommand::General, 2, true)));
    prompter.files = {(work.path() / "a.json").string()};
    EXPECT_FALSE(session.saveInteractive());
    ASSERT_EQ(prompter.told.size(), 1u);
    EXPECT_EQ(prompter.told[0], "Setzer: Setzeraktion wird noch verarbeitet. Bitte Speichern erneut wählen.");
    EXPECT_TRUE(prompter.choices.empty());  // refused before the dialog
    rig.drain();

    // A folder in the way of the file: nothing saved, the box says so.
    std::filesystem::create_directories(work.path() / "taken.json");
    prompter.files = {(work.path() / "taken.json").string()};
    EXPECT_FALSE(session.saveInteractive());
    ASSERT_EQ(prompter.failed.size(), 1u);
    EXPECT_EQ(prompter.failed[0], "Setzer: Das Setzerprofil konnte nicht gespeichert werden.\n" +
                                      (work.path() / "taken.json").string() +
                                      ": keine reguläre Datei, sondern ein Ordner");
    EXPECT_TRUE(session.unsaved());
    // Neither attempt wrote a profile, so the pointer file must not have come into being: it may
    // only name a file that was really saved.
    EXPECT_FALSE(std::filesystem::exists(pointer));
}

TEST_F(SetterSessionTest, AProfileSavedThenLoadedComesBackIdenticalAndCompletesOnItsTicket) {
    rig.logic.values = {true, false, true};
    storeGeneral(3);
    const auto file = work.path() / "round.json";
    prompter.files = {file.string()};
    ASSERT_TRUE(session.saveInteractive());
    const std::string saved = profile();

    storeGeneral(5);  // changes after the save ...
    prompter.answers = {Answer::No};  // ... that the person does not keep
    prompter.files = {file.string()};
    session.loadInteractive();
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0], "Setzer: Ungespeicherte Setzerbelegungen vor dem Profilwechsel speichern?");
    EXPECT_FALSE(prompter.choices.back().save);
    // The load is queued but not yet run. Completing it at this point must be harmless and leave
    // it pending, so the call can be repeated until the load has run.
    EXPECT_TRUE(session.loadPending());
    session.completePendingLoad();  // the engine has not run it yet
    EXPECT_TRUE(session.loadPending());

    // A store the engine runs after the load in the same block stays unsaved.
    ASSERT_TRUE(session.post(rig.command(SetterCommand::General, 6, true)));
    // One drain runs both the load and the store of General 6 queued behind it. The load completes
    // and its file becomes the last one, yet unsaved stays true because the setter no longer
    // matches that file.
    rig.drain();
    session.completePendingLoad();
    EXPECT_FALSE(session.loadPending());
    EXPECT_EQ(session.lastProfilePath(), file);
    EXPECT_EQ(fixtures::readWholeFile(pointer), file.string());
    EXPECT_TRUE(session.unsaved());

    // The same load again, this time with nothing queued behind it: the profile must equal the
    // saved text exactly and unsaved must clear.
    prompter.answers = {Answer::No};
    prompter.files = {file.string()};
    session.loadInteractive();
    rig.drain();
    session.completePendingLoad();
    EXPECT_EQ(profile(), saved);
    EXPECT_FALSE(session.unsaved());
}

TEST_F(SetterSessionTest, ARefusedLoadLeavesNothingPendingAndARefusedProfileKeepsTheLastFile) {
    const auto good = work.path() / "good.json";
    storeGeneral(2);
    prompter.files = {good.string()};
    ASSERT_TRUE(session.saveInteractive());

    // 64 commands wait: the load cannot be queued, and nothing later may be taken for it.
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(rig.setter.postCommand(rig.command(SetterCommand::Step, 1)));
    // No answer is scripted, since the save above left nothing unsaved to ask about.
    prompter.files = {good.string()};
    session.loadInteractive();
    EXPECT_FALSE(session.loadPending());
    ASSERT_EQ(prompter.warned.size(), 1u);
    EXPECT_EQ(prompter.warned[0], "Setzer: Setzer noch nicht geladen oder Befehlswarteschlange voll.");
    rig.drain();
    storeGeneral(7);
    session.completePendingLoad();
    EXPECT_TRUE(session.unsaved());  // the store is not mistaken for the load

    // A file the setter refuses: its box names it with the reason, which shows in its status too;
    // the last file stays.
    const auto bad = work.path() / "bad.json";
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the load reads it. It is well-formed JSON with a format the setter does not accept.
    std::ofstream(bad) << "{\"format\":\"something else\"}";
    prompter.answers = {Answer::No};
    prompter.files = {bad.string()};
    session.loadInteractive();
    ASSERT_EQ(prompter.failed.size(), 1u);
    // rfind with position 0 tests whether the text starts with this prefix. The reason that
    // follows comes from the setter and is left open here.
    EXPECT_EQ(prompter.failed[0].rfind("Setzer: Registrierungsprofil nicht geladen. Die bisherige Belegung bleibt "
                                       "erhalten.\n" + bad.string() + ": ",
                                       0),
              0u)
        << prompter.failed[0];
    // Cleared so that the count of one further down covers the unreadable file alone. The box for
    // the refused profile appears before the drain, although that load is still posted and has to
    // be completed.
    prompter.failed.clear();
    ASSERT_TRUE(session.loadPending());
    rig.drain();
    session.completePendingLoad();
    EXPECT_FALSE(session.loadPending());
    EXPECT_EQ(session.lastProfilePath(), good);
    EXPECT_EQ(fixtures::readWholeFile(pointer), good.string());
    EXPECT_FALSE(rig.setter.statusText().empty());

    // A file that cannot be read: an error box naming it, nothing posted.
    prompter.answers = {Answer::No};
    prompter.files = {(work.path() / "missing.json").string()};
    // An unchanged write index after the call shows that no command entered the queue.
    const std::uint32_t written = rig.setter.writeIndex();
    session.loadInteractive();
    ASSERT_EQ(prompter.failed.size(), 1u);
    EXPECT_NE(prompter.failed[0].find("missing.json"), std::string::npos);
    EXPECT_EQ(rig.setter.writeIndex(), written);
}

// What the profile dialog offers is read only when it is a regular file of at most 8 MiB: a FIFO,
// a link to a device or a folder is refused at once with the reason and the path, never waited on,
// and nothing is posted.
TEST_F(SetterSessionTest, OnlyARegularFileIsReadAndNothingElseIsWaitedOn) {
    enum class Make { Fifo, LinkToZero, Folder, TooLarge };
    struct Case {
        Make make;
        const char* reason;
    };
    for (const Case& c : {Case{Make::Fifo, "keine reguläre Datei, sondern ein FIFO"},
                          Case{Make::LinkToZero, "keine reguläre Datei, sondern ein zeichenorientiertes Gerät"},
                          Case{Make::Folder, "keine reguläre Datei, sondern ein Ordner"},
                          Case{Make::TooLarge, "größer als 8 MiB"}}) {
        const auto path = work.path() / "chosen.json";
        // Every case uses the same path, so whatever lies there goes first. remove_all deletes a
        // symbolic link itself and does not follow it to the device.
        std::filesystem::remove_all(path);
        std::optional<fixtures::WaitingFifo> fifo;
        if (c.make == Make::Fifo) fifo.emplace(path);
        if (c.make == Make::LinkToZero) std::filesystem::create_symlink("/dev/zero", path);
        if (c.make == Make::Folder) std::filesystem::create_directory(path);
        if (c.make == Make::TooLarge) {
            std::ofstream{path};
            // 8 MiB is 8 x 1,048,576 = 8,388,608 bytes, so this is one byte over the limit, the
            // smallest size to be refused. The stream above creates the file first because
            // resize_file needs an existing one.
            std::filesystem::resize_file(path, 8'388'609);
        }
        prompter.failed.clear();
        prompter.files = {path.string()};
        const std::uint32_t written = rig.setter.writeIndex();
        session.loadInteractive();
        // Only the FIFO case fills the optional; in the others the left side is false and
        // readerWaited() is not called.
        EXPECT_FALSE(fifo && fifo->readerWaited()) << c.reason;
        EXPECT_FALSE(session.loadPending());
        EXPECT_EQ(rig.setter.writeIndex(), written);
        ASSERT_EQ(prompter.failed.size(), 1u) << c.reason;
        EXPECT_EQ(prompter.failed[0], "Setzer: Registrierungsprofil kann nicht gelesen werden (" +
                                          std::string(c.reason) + "):\n" + path.string());
        fifo.reset();
        std::filesystem::remove_all(path);
    }
}

TEST_F(SetterSessionTest, CancellingTheQuestionBeforeALoadChangesNothing) {
    storeGeneral(1);
    const std::string before = profile();
    prompter.answers = {Answer::Cancel};
    // A path is scripted although it must go unused: the empty list of choices then proves that
    // Cancel ended the load before the file dialog.
    prompter.files = {(work.path() / "x.json").string()};
    session.loadInteractive();
    EXPECT_TRUE(prompter.choices.empty());
    EXPECT_FALSE(session.loadPending());
    EXPECT_EQ(profile(), before);
    EXPECT_TRUE(session.unsaved());
}

TEST_F(SetterSessionTest, CloseStateSaysWhatClosingMustAsk) {
    SetterCloseState state = session.closeState();
    EXPECT_TRUE(state.loaded);
    EXPECT_FALSE(state.commandsQueued);
    EXPECT_FALSE(state.unsaved);
    ASSERT_TRUE(session.post(rig.command(SetterCommand::General, 1, true)));
    EXPECT_TRUE(session.closeState().commandsQueued);
    rig.drain();
    // The state is a snapshot, so it has to be fetched again after the drain to show the store as
    // unsaved.
    state = session.closeState();
    EXPECT_TRUE(state.unsaved);
    prompter.files = {(work.path() / "close.json").string()};
    // Checks that the state carries a save action at all; the next line runs it, and it takes its
    // path from the same scripted dialog.
    ASSERT_TRUE(state.save);
    EXPECT_TRUE(state.save());
    EXPECT_FALSE(session.closeState().unsaved);

    // A "No" at a close is kept for the run's end, until a later close asks again.
    ASSERT_TRUE(session.post(rig.command(SetterCommand::General, 2, true)));
    rig.drain();
    state = session.closeState();
    ASSERT_TRUE(state.discard);
    // Read before the next closeState(), because that call does more than report: it also resets a
    // recorded discard.
    EXPECT_FALSE(session.discardedAtClose());
    state.discard();
    EXPECT_TRUE(session.discardedAtClose());
    (void)session.closeState();
    EXPECT_FALSE(session.discardedAtClose());

    // An unloaded setter refuses every post with the warning box.
    registration::Setter unloaded;
    SetterSession none(unloaded, prompter);
    EXPECT_FALSE(none.closeState().loaded);
    EXPECT_FALSE(none.post(rig.command(SetterCommand::General, 1)));
    // The same text serves an unloaded setter and a full queue, so it does not tell the two causes
    // apart.
    EXPECT_EQ(prompter.warned.back(), "Setzer: Setzer noch nicht geladen oder Befehlswarteschlange voll.");
}

}  // namespace
}  // namespace sonnarius::windows::testing
