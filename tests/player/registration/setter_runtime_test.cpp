/*
 * Drives a Setter from both of its sides: commands and profile loads are posted, and a later drain
 * runs them in order against the logic. The tests then read what the setter publishes, such as the
 * step, the lit pistons, the status text, the profile with its revision, and a change counter.
 * Most tests run over a real logic runtime through the SetterRuntime fixture; those that inspect
 * batches or make reads fail use FakeLogic. A setter must be loaded before it takes a post.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/realtime.h"
#include "player/logic/change_source.h"
#include "player/registration/setter.h"
#include "tests/player/registration/setter_rig.h"
#include "tests/support/realtime/realtime_guard.h"

namespace sonnarius::registration {
namespace {

using testing::configWith;
using testing::FakeLogic;
using testing::LogicRig;

using testing::kA;
using testing::kB;
using testing::kC;

// value is a move for Step, a digit for FinalDigit and a piston number for General and Divisional.
SetterCommand command(std::uint8_t kind, std::int32_t value = 0, bool store = false, std::int32_t manualId = 0) {
    SetterCommand c;
    c.kind = kind;
    c.value = value;
    c.store = store;
    c.manualId = manualId;
    return c;
}

class SetterRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(setter.load(configWith({kA, kB}, {kC}), rig.setterLogic, "", error)) << error;
    }
    // Posts and drains one command; the setter's result.
    void run(const SetterCommand& c) {
        // drainCommands returns true when it ran something, even if that command failed; the
        // failure shows in statusText instead. An ASSERT here leaves only this helper, not the
        // test.
        ASSERT_TRUE(setter.postCommand(c));
        ASSERT_TRUE(setter.drainCommands(rig.setterLogic, rig.tick()));
    }
    std::string profileText() { return *setter.profileJson(); }

    LogicRig rig{{kA, kB, kC}};
    Setter setter;
    std::string error;
};

TEST(SetterRing, SixtyFifthPostIsRefusedAndOneDrainRunsAllInOrder) {
    FakeLogic logic;
    logic.add(kA);
    logic.add(kB);
    logic.add(kC);
    Setter setter;
    std::string error;
    ASSERT_TRUE(setter.load(configWith({kA, kB, kC}), logic, "", error)) << error;
    // Generals 1, 2 and 3 hold A, B and C alone; 64 recalls in a pattern that any reordering breaks.
    for (int piston = 1; piston <= 3; ++piston) {
        // Piston 1 is stored with only A on, piston 2 with only B and piston 3 with only C. Each
        // store is drained before the values change again, because it captures the logic as it is
        // when it runs.
        for (std::size_t i = 0; i < 3; ++i) logic.properties[i].value = static_cast<int>(i) + 1 == piston;
        ASSERT_TRUE(setter.postCommand(command(SetterCommand::General, piston, true)));
        ASSERT_TRUE(setter.drainCommands(logic, 1));
    }
    std::vector<int> posted;
    int previous = 3;  // general 3 is in force after the stores
    for (int i = 0; i < 64; ++i) {
        // Gives 1, 2, 3, 1, 3, 1, 2, 3, 2 and so on. Neighbours always differ, so each recall
        // finds its own member off and has to switch it on.
        int piston = (i * 7 + i / 4) % 3 + 1;
        if (piston == previous) piston = piston % 3 + 1;
        posted.push_back(previous = piston);
        ASSERT_TRUE(setter.postCommand(command(SetterCommand::General, piston)));
    }
    EXPECT_FALSE(setter.postCommand(command(SetterCommand::General, 1)));
    EXPECT_EQ(setter.pendingCommands(), 64u);

    // Drops whatever was recorded during the stores, so that only the 64 recalls are counted.
    logic.batches.clear();
    ASSERT_TRUE(setter.drainCommands(logic, 2));
    EXPECT_EQ(setter.pendingCommands(), 0u);
    // Each recall switches its own member on: the batches name the pistons in posting order.
    std::vector<int> recalled;
    for (const auto& batch : logic.batches)
        for (const auto& a : batch)
            if (a.value) recalled.push_back(static_cast<int>(a.index) + 1);
    EXPECT_EQ(recalled, posted);
    EXPECT_FALSE(setter.drainCommands(logic, 3));  // nothing left
}

TEST_F(SetterRuntime, StepAndFinalDigitArithmetic) {
    struct Row {
        std::int32_t start;
        std::uint8_t kind;
        std::int32_t value;
        std::uint32_t expected;
    };
    // FinalDigit keeps the tens and sets the last digit: 123 with 7 gives 127. A value of 10 leads
    // to the next ten, 27 to 30, while 995 would reach 1000 and is held at 999. Step adds its
    // value and is held between 0 and 999, except that a value of 0 goes back to the first step,
    // so 640 becomes 0.
    for (const Row& row : {Row{123, SetterCommand::FinalDigit, 7, 127}, Row{995, SetterCommand::FinalDigit, 10, 999},
                           Row{27, SetterCommand::FinalDigit, 10, 30}, Row{27, SetterCommand::FinalDigit, 0, 20},
                           Row{5, SetterCommand::FinalDigit, 3, 3}, Row{640, SetterCommand::Step, 0, 0},
                           Row{10, SetterCommand::Step, -100, 0}, Row{990, SetterCommand::Step, 100, 999}}) {
        // Step moves from the current position, so the row first returns to 0; from there a move
        // by start ends at start.
        run(command(SetterCommand::Step, 0));
        run(command(SetterCommand::Step, row.start));
        run(command(row.kind, row.value));
        EXPECT_EQ(setter.publishedStep(), row.expected) << row.start << " kind " << int(row.kind) << " " << row.value;
        EXPECT_EQ(setter.litSequenceStep(), static_cast<std::int32_t>(row.expected));
    }
}

TEST_F(SetterRuntime, StoresBumpTheRevisionRecallsAndStepsDoNot) {
    run(command(SetterCommand::Step, 3));
    run(command(SetterCommand::General, 2));
    EXPECT_EQ(setter.profileRevision(), 0u);
    rig.set(kA, true);
    run(command(SetterCommand::General, 2, true));
    EXPECT_EQ(setter.profileRevision(), 1u);
    run(command(SetterCommand::Divisional, 4, false, 1));
    run(command(SetterCommand::MasterCancel));
    EXPECT_EQ(setter.profileRevision(), 1u);
    // The published profile keeps the step of its store while the position moves on.
    run(command(SetterCommand::Step, 40));
    // The position is now 3 + 40 = 43, but the text was written by the store at step 3.
    EXPECT_NE(profileText().find(R"("step":3,)"), std::string::npos) << profileText();
    EXPECT_NE(profileText().find(R"("generals":[{"piston":2,"states":{"stop_A.selected":true,"stop_B.selected":false}}])"),
              std::string::npos)
        << profileText();
}

TEST_F(SetterRuntime, LitPistonGoesOutWhenAnyMemberChangesAndStaysOut) {
    rig.set(kA, true);
    run(command(SetterCommand::General, 2, true));
    run(command(SetterCommand::Divisional, 4, true, 1));
    run(command(SetterCommand::Step, 1, true));
    EXPECT_EQ(setter.litGeneral(), 2);
    EXPECT_EQ(setter.litDivisional(1), 4);
    EXPECT_EQ(setter.litSequenceStep(), 1);

    const std::uint32_t changes = setter.changeCounter();
    rig.set(kB, true);  // a member of the general and sequence lists, not of manual 1's
    setter.refreshActivePistons(rig.setterLogic);
    EXPECT_EQ(setter.litGeneral(), -1);
    EXPECT_EQ(setter.litSequenceStep(), -1);
    EXPECT_EQ(setter.litDivisional(1), 4);
    // Two lights go out in one refresh, yet the counter rises only once.
    EXPECT_EQ(setter.changeCounter(), changes + 1);
    // B returns to its stored value, but a refresh does not bring back a light that went out.
    rig.set(kB, false);
    setter.refreshActivePistons(rig.setterLogic);
    EXPECT_EQ(setter.litGeneral(), -1);
    rig.set(kC, true);
    setter.refreshActivePistons(rig.setterLogic);
    EXPECT_EQ(setter.litDivisional(1), -1);
    // Nothing lit any more: a refresh changes nothing.
    setter.refreshActivePistons(rig.setterLogic);
    // One for the refresh after B changed and one for C; the refresh after B went back and the
    // last one add nothing.
    EXPECT_EQ(setter.changeCounter(), changes + 2);
}

TEST_F(SetterRuntime, FailedCommandShowsItsMessageAndLeavesTheLitPiston) {
    // Nothing is stored on general 1, yet recalling it succeeds and lights it.
    run(command(SetterCommand::General, 1));
    EXPECT_EQ(setter.litGeneral(), 1);
    const std::uint32_t changes = setter.changeCounter();
    // configWith sets up 10 generals, so 11 is the first number past the end.
    run(command(SetterCommand::General, 11));
    EXPECT_EQ(setter.statusText(), "Unknown piston: 11");
    EXPECT_EQ(setter.litGeneral(), 1);
    EXPECT_EQ(setter.changeCounter(), changes + 1);
    // Any later success clears it, also a kind nobody knows.
    run(command(9));
    EXPECT_EQ(setter.statusText(), "");
    EXPECT_EQ(setter.changeCounter(), changes + 2);
}

TEST(SetterRuntimeFailure, FailedStepKeepsTheMovedPositionUnpublished) {
    FakeLogic logic;
    logic.add(kA);
    Setter setter;
    std::string error;
    ASSERT_TRUE(setter.load(configWith({kA}), logic, "", error));
    // A becomes unreadable only after the load, so the load succeeds and the recall that comes
    // with the step fails.
    logic[kA].readable = false;
    ASSERT_TRUE(setter.postCommand(command(SetterCommand::Step, 5)));
    setter.drainCommands(logic, 1);
    EXPECT_EQ(setter.statusText(), "Cannot read stop_A.selected");
    EXPECT_EQ(setter.publishedStep(), 0u);
    logic[kA].readable = true;
    ASSERT_TRUE(setter.postCommand(command(SetterCommand::Step, 1)));
    setter.drainCommands(logic, 2);
    // The failed command had already moved the position to 5, so this move of 1 ends at 6, not at
    // 1.
    EXPECT_EQ(setter.publishedStep(), 6u);
}

TEST_F(SetterRuntime, ProfileLoadReportsItsTicketAndClearsLitPistons) {
    rig.set(kA, true);
    run(command(SetterCommand::General, 2, true));
    // Taken while only general 2 is stored, so loading it later must also remove general 3.
    const std::string stored = profileText();
    run(command(SetterCommand::General, 3, true));
    ASSERT_EQ(setter.litGeneral(), 3);

    const std::uint32_t refused = setter.postProfileLoad(std::make_shared<const std::string>("{\"format\":1}"));
    // Ticket 0 means the post was refused; any other number is matched against lastProfileLoad
    // after the drain.
    ASSERT_NE(refused, 0u);
    ASSERT_TRUE(setter.drainCommands(rig.setterLogic, rig.tick()));
    EXPECT_EQ(setter.lastProfileLoad().ticket, refused);
    EXPECT_FALSE(setter.lastProfileLoad().ok);
    EXPECT_EQ(setter.statusText(), "Expected string");
    EXPECT_EQ(setter.litGeneral(), 3);

    const std::uint32_t revision = setter.profileRevision();
    const std::uint32_t taken = setter.postProfileLoad(std::make_shared<const std::string>(stored));
    ASSERT_TRUE(setter.drainCommands(rig.setterLogic, rig.tick()));
    EXPECT_EQ(setter.lastProfileLoad().ticket, taken);
    EXPECT_TRUE(setter.lastProfileLoad().ok);
    EXPECT_EQ(setter.lastProfileLoad().revision, revision + 1);
    EXPECT_EQ(setter.litGeneral(), -1);
    EXPECT_EQ(setter.profileRevision(), revision + 1);
    EXPECT_EQ(profileText(), stored);

    // A store the same drain runs after a load is not part of what the load reached.
    const std::uint32_t again = setter.postProfileLoad(std::make_shared<const std::string>(stored));
    ASSERT_TRUE(setter.postCommand(command(SetterCommand::General, 4, true)));
    ASSERT_TRUE(setter.drainCommands(rig.setterLogic, rig.tick()));
    EXPECT_EQ(setter.lastProfileLoad().ticket, again);
    // The load itself reached revision + 2, and the store after it made that revision + 3. The
    // difference tells a poster that the profile has changed since its load.
    EXPECT_EQ(setter.lastProfileLoad().revision, revision + 2);
    EXPECT_EQ(setter.profileRevision(), revision + 3);

    SetterCommand missing = command(SetterCommand::LoadProfile);
    run(missing);
    EXPECT_EQ(setter.statusText(), "Setter profile missing");
}

TEST_F(SetterRuntime, CommandsCarryThePostersChangeSource) {
    {
        const logic::ScopedChangeSource tag(42);
        ASSERT_TRUE(setter.postCommand(command(SetterCommand::General, 1)));
    }
    // Switched on after the post so that the recall has something to change: general 1 is empty,
    // and recalling it switches A off. That last change must carry 42, although the tag's scope
    // ended before the drain.
    rig.set(kA, true);
    ASSERT_TRUE(setter.drainCommands(rig.setterLogic, rig.tick()));
    EXPECT_FALSE(rig.get(kA));
    EXPECT_EQ(rig.runtime.digital().changeSource(*rig.runtime.digital().find(kA)), 42);
    EXPECT_NE(logic::currentChangeSource(), 42);
}

TEST(SetterRuntimeLoad, UnloadedSetterRefusesAndFailedLoadStaysUnloaded) {
    LogicRig rig({kA});
    Setter setter;
    EXPECT_FALSE(setter.postCommand(command(SetterCommand::Step, 1)));
    EXPECT_EQ(setter.postProfileLoad(std::make_shared<const std::string>("{}")), 0u);
    std::string error;
    // A profile text that is not empty is read as part of the load, so a bad one makes the whole
    // load fail. An empty text, as in the fixture, starts an empty bank.
    EXPECT_FALSE(setter.load(configWith({kA}), rig.setterLogic, "{}", error));
    EXPECT_EQ(error, "Missing JSON field: format");
    EXPECT_FALSE(setter.loaded());
    EXPECT_FALSE(setter.postCommand(command(SetterCommand::Step, 1)));
    EXPECT_EQ(*setter.profileJson(), "");
}

// The engine thread's part: every command kind, a refused one and a profile swap, with the
// logic changes they make, inside a real-time section: nothing allocates, locks or waits.
TEST_F(SetterRuntime, DrainAndRefreshRunCleanInARealtimeSection) {
    rig.set(kA, true);
    run(command(SetterCommand::General, 1, true));
    // Kept before the commands below, which store over general 2, slot 7 and a divisional. It is
    // posted again after them, so the profile at the end must equal it.
    const auto profile = setter.profileJson();
    ASSERT_TRUE(setter.postCommand(command(SetterCommand::General, 2, true)));
    ASSERT_TRUE(setter.postCommand(command(SetterCommand::General, 1)));
    ASSERT_TRUE(setter.postCommand(command(SetterCommand::Step, 7, true)));
    ASSERT_TRUE(setter.postCommand(command(SetterCommand::FinalDigit, 10)));
    ASSERT_TRUE(setter.postCommand(command(SetterCommand::Divisional, 3, true, 1)));
    ASSERT_TRUE(setter.postCommand(command(SetterCommand::Divisional, 2, false, 1)));
    ASSERT_TRUE(setter.postCommand(command(SetterCommand::MasterCancel)));
    ASSERT_TRUE(setter.postCommand(command(SetterCommand::General, 99)));
    ASSERT_NE(setter.postProfileLoad(profile), 0u);
    // Refused, and last in the queue, so its message is the one left at the end; the message of
    // general 99 is cleared by the profile load between them.
    ASSERT_NE(setter.postProfileLoad(std::make_shared<const std::string>("[]")), 0u);
    fixtures::RealtimeViolationCounter counter;
    {
        // Everything is posted before the section opens, so only the drain, the flush and the
        // refresh are held to its rules. The block closes it before the checks, which may
        // allocate.
        const RealtimeSection section;
        ASSERT_TRUE(setter.drainCommands(rig.setterLogic, rig.tick()));
        rig.runtime.flushChanges();
        setter.refreshActivePistons(rig.setterLogic);
    }
    EXPECT_EQ(counter.counts().total(), 0u);
    EXPECT_EQ(setter.statusText(), "Expected JSON object");
    EXPECT_EQ(*setter.profileJson(), *profile);
}

}  // namespace
}  // namespace sonnarius::registration
