/*
 * Exercises SetterBank through its whole life: building it from a SetterConfig, storing and
 * recalling combinations, stepping the sequence, and refusing what it cannot do. Nothing can be
 * stored, recalled or read from a profile before a build succeeds, so the fixtures build in SetUp
 * and one test leaves the build out on purpose. LogicRig supplies a logic with writable and
 * calculated properties, while FakeLogic lets a test make a member unreadable or have a batch
 * refused. Failures are checked twice over, by the returned false and by the exact text left in
 * the caller's error string.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "player/registration/setter_bank.h"
#include "tests/player/registration/setter_rig.h"

namespace sonnarius::registration {
namespace {

using testing::configWith;
using testing::FakeLogic;
using testing::LogicRig;

using testing::kA;
using testing::kB;
using testing::kC;

// The second pair of names lets the build rules be told apart: w.effective is writable but still
// refused as an effective property, calc.selected is refused because it is not writable, and
// calc.effective breaks both rules. stop_Q is in neither list, so it counts as unknown.
LogicRig rigABC() { return LogicRig({kA, kB, kC, "w.effective"}, {"calc.selected", "calc.effective"}); }

// Each case edits a config that builds as it stands, so the outcome comes from that one change.
struct BuildCase {
    // Becomes part of the test's name, so it has to be unique and free of spaces and punctuation.
    const char* name;
    std::function<void(SetterConfig&)> change;
    const char* message;  // empty: the build succeeds
};

class SetterBankBuild : public ::testing::TestWithParam<BuildCase> {};

// The bank is built and given a stored general before the config under test arrives; a refused
// second build must lose neither.
TEST_P(SetterBankBuild, RefusesWithTheFirstFaultAndLeavesTheBankAlone) {
    LogicRig rig = rigABC();
    SetterBank bank;
    std::string error;
    ASSERT_TRUE(bank.build(configWith({kA, kB}, {kC}), rig.setterLogic, error)) << error;
    ASSERT_TRUE(bank.storeGeneral(1, rig.setterLogic, error));
    // The written profile serves as the snapshot of the bank, as it changes when a stored
    // combination is lost or replaced.
    const std::string before = bank.writeProfile();

    SetterConfig config = configWith({kA, kB}, {kC});
    GetParam().change(config);
    const bool built = bank.build(config, rig.setterLogic, error);
    // An accepted build may replace the bank's contents, so the comparison with the snapshot below
    // is for refusals only.
    if (GetParam().message[0] == '\0') {
        EXPECT_TRUE(built) << error;
        return;
    }
    EXPECT_FALSE(built);
    EXPECT_EQ(error, GetParam().message);
    EXPECT_EQ(bank.writeProfile(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetterBankBuild,
    ::testing::Values(
        BuildCase{"Duplicate", [](SetterConfig& c) { c.master = {kA, kB, kA}; },
                  "Master: empty or duplicate member: stop_A.selected"},
        BuildCase{"Empty", [](SetterConfig& c) { c.master = {kA, ""}; }, "Master: empty or duplicate member: "},
        BuildCase{"Unknown", [](SetterConfig& c) { c.master = {"stop_Q.selected"}; },
                  "Unknown property: stop_Q.selected"},
        BuildCase{"Calculated", [](SetterConfig& c) { c.master = {"calc.selected"}; },
                  "Master: missing or nonwritable digital property: calc.selected"},
        BuildCase{"WritableEffective", [](SetterConfig& c) { c.master = {"w.effective"}; },
                  "Master: calculated/effective property not allowed: w.effective"},
        // The writable rule comes first.
        BuildCase{"CalculatedEffective", [](SetterConfig& c) { c.master = {"calc.effective"}; },
                  "Master: missing or nonwritable digital property: calc.effective"},
        BuildCase{"GeneralTemplate",
                  [](SetterConfig& c) {
                      c.hasGeneralTemplate = true;
                      c.general = {kC, kC};
                  },
                  "General: empty or duplicate member: stop_C.selected"},
        // Without a template the general list is the master list; its own contents do not count.
        BuildCase{"GeneralWithoutTemplate", [](SetterConfig& c) { c.general = {"junk"}; }, ""},
        BuildCase{"MasterCancel", [](SetterConfig& c) { c.masterCancel = {kA, "calc.selected"}; },
                  "Master Cancel: missing or nonwritable digital property: calc.selected"},
        BuildCase{"Divisional", [](SetterConfig& c) { c.divisionals[2] = {"calc.selected"}; },
                  "Divisional 2: missing or nonwritable digital property: calc.selected"},
        BuildCase{"NegativeManual", [](SetterConfig& c) { c.divisionals[-1] = {}; }, "Invalid divisional manual ID"},
        // One name may serve several lists.
        BuildCase{"SharedAcrossLists", [](SetterConfig& c) { c.divisionals[1] = {kA, kB}; }, ""},
        BuildCase{"NoSlots", [](SetterConfig& c) { c.sequenceSlots = 0; }, "Invalid Setter template sizes or organId"},
        BuildCase{"TooManySlots", [](SetterConfig& c) { c.sequenceSlots = 100001; },
                  "Invalid Setter template sizes or organId"},
        BuildCase{"TooManyGenerals", [](SetterConfig& c) { c.generals = 257; },
                  "Invalid Setter template sizes or organId"},
        BuildCase{"NegativeGenerals", [](SetterConfig& c) { c.generals = -1; },
                  "Invalid Setter template sizes or organId"},
        BuildCase{"TooManyDivisionals", [](SetterConfig& c) { c.divisionalsPerManual = 257; },
                  "Invalid Setter template sizes or organId"},
        BuildCase{"NoOrganId", [](SetterConfig& c) { c.organId.clear(); }, "Invalid Setter template sizes or organId"},
        BuildCase{"LargestSizes",
                  [](SetterConfig& c) {
                      // These are the bounds themselves: the rows above go one past them with
                      // 100001 slots and 257 generals. Zero divisionals per manual is accepted,
                      // whereas zero sequence slots is refused.
                      c.sequenceSlots = 100000;
                      c.generals = 256;
                      c.divisionalsPerManual = 0;
                  },
                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The general list holds A and B, and manual 1 holds only C, so a recall that reaches into the
// wrong list shows up on a stop it should not move. Each test gets a new fixture object, so no
// combination carries over from one to the next.
class SetterBankRecall : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs on an unbuilt bank.
    void SetUp() override { ASSERT_TRUE(bank.build(configWith({kA, kB}, {kC}), rig.setterLogic, error)) << error; }

    LogicRig rig = rigABC();
    SetterBank bank;
    std::string error;
};

// A on and B off is stored, then both are flipped. The recall has to switch A on and B off, so one
// that only draws stops would fail on B.
TEST_F(SetterBankRecall, StoredCombinationComesBack) {
    rig.set(kA, true);
    ASSERT_TRUE(bank.storeGeneral(3, rig.setterLogic, error));
    rig.set(kA, false);
    rig.set(kB, true);
    ASSERT_TRUE(bank.recallGeneral(3, rig.setterLogic, rig.tick(), error)) << error;
    EXPECT_TRUE(rig.get(kA));
    EXPECT_FALSE(rig.get(kB));
    EXPECT_TRUE(error.empty());
}

// A piston without a combination acts as "all members off". General 5 clears A but not C;
// divisional piston 2 of manual 1 then clears C, the member of that list.
TEST_F(SetterBankRecall, NeverStoredPistonSwitchesItsMembersOff) {
    rig.set(kA, true);
    rig.set(kC, true);
    ASSERT_TRUE(bank.recallGeneral(5, rig.setterLogic, rig.tick(), error)) << error;
    EXPECT_FALSE(rig.get(kA));
    EXPECT_TRUE(rig.get(kC));  // not a member of the general list
    ASSERT_TRUE(bank.recallDivisional(1, 2, rig.setterLogic, rig.tick(), error)) << error;
    EXPECT_FALSE(rig.get(kC));
}

TEST_F(SetterBankRecall, MemberMissingFromTheStoredCombinationIsLeftAlone) {
    // The profile gives general 2 a combination that names A and says nothing about B, although B
    // belongs to the general list.
    ASSERT_TRUE(bank.readProfile(
        R"({"format":"sonnarius-setter-profile","schemaVersion":1,"organId":"organ-1","step":0,"sequence":[],)"
        R"("generals":[{"piston":2,"states":{"stop_A.selected":true}}],"divisionals":[]})",
        error))
        << error;
    // B has to be on before the recall: were it off, "left alone" and "switched off" would look
    // the same.
    rig.set(kB, true);
    ASSERT_TRUE(bank.recallGeneral(2, rig.setterLogic, rig.tick(), error)) << error;
    EXPECT_TRUE(rig.get(kA));
    EXPECT_TRUE(rig.get(kB));
}

TEST_F(SetterBankRecall, PistonsAndManualsOutsideTheBankAreRefused) {
    struct Row {
        std::function<bool()> call;
        const char* message;
    };
    // The calls are wrapped in lambdas so that they run one by one in the loop, after the error is
    // cleared. Pistons count from 1, which makes 0 as unknown as -3. The two rows with a wrong
    // manual use piston 1, so that only the manual is at fault.
    const Row rows[] = {
        {[&] { return bank.storeGeneral(0, rig.setterLogic, error); }, "Unknown piston: 0"},
        {[&] { return bank.recallGeneral(11, rig.setterLogic, rig.tick(), error); }, "Unknown piston: 11"},
        {[&] { return bank.recallGeneral(-3, rig.setterLogic, rig.tick(), error); }, "Unknown piston: -3"},
        {[&] { return bank.storeDivisional(0, 1, rig.setterLogic, error); }, "Unknown divisional manual"},
        {[&] { return bank.recallDivisional(7, 1, rig.setterLogic, rig.tick(), error); }, "Unknown divisional manual"},
        {[&] { return bank.recallDivisional(1, 11, rig.setterLogic, rig.tick(), error); }, "Unknown piston: 11"},
    };
    for (const Row& row : rows) {
        // Two neighbouring rows expect the same text, so without the clear a call that failed
        // silently would pass on the message of the row before.
        error.clear();
        EXPECT_FALSE(row.call());
        EXPECT_EQ(error, row.message);
    }
}

TEST(SetterBank, UnconfiguredBankRefusesEverything) {
    LogicRig rig = rigABC();
    SetterBank bank;
    std::string error;
    EXPECT_FALSE(bank.storeSequence(rig.setterLogic, error));
    EXPECT_EQ(error, "Setter not configured");
    EXPECT_FALSE(bank.applyMasterCancel(rig.setterLogic, rig.tick(), error));
    EXPECT_EQ(error, "Setter not configured");
    EXPECT_FALSE(bank.recallGeneral(1, rig.setterLogic, rig.tick(), error));
    // Piston calls fail in their lookup and do not report the missing configuration: a bank that
    // was never built has no general 1 and no manual 1.
    EXPECT_EQ(error, "Unknown piston: 1");
    EXPECT_FALSE(bank.recallDivisional(1, 1, rig.setterLogic, rig.tick(), error));
    EXPECT_EQ(error, "Unknown divisional manual");
    EXPECT_FALSE(bank.readProfile("{}", error));
    EXPECT_EQ(error, "Setter not configured");
    // Without a sequence there is no range to step in, so the step stays at 0 whatever the delta.
    EXPECT_EQ(bank.stepSequence(5), 0);
    EXPECT_EQ(bank.writeProfile(), "");
}

// The argument is a delta on the current step, so each line builds on the one before: 0 + 5 = 5, 5
// - 100 clamps to 0, 0 + 990 = 990, and 990 + 100 clamps to 999, the last step.
TEST(SetterBank, StepClampsToTheSequence) {
    LogicRig rig = rigABC();
    SetterBank bank;
    std::string error;
    ASSERT_TRUE(bank.build(configWith({kA}), rig.setterLogic, error));
    EXPECT_EQ(bank.stepSequence(5), 5);
    EXPECT_EQ(bank.stepSequence(-100), 0);
    EXPECT_EQ(bank.stepSequence(990), 990);
    EXPECT_EQ(bank.stepSequence(100), 999);
    // The delta must be handled in 64 bits. Cut down to 32 bits, the two extremes would become 0
    // and -1, and the step would end at 999 and then 0, the reverse of what is expected.
    EXPECT_EQ(bank.stepSequence(std::numeric_limits<std::int64_t>::min()), 0);
    EXPECT_EQ(bank.stepSequence(std::numeric_limits<std::int64_t>::max()), 999);
}

// A on, B off, both members of every list.
class SetterBankFake : public ::testing::Test {
protected:
    void SetUp() override {
        logic.add(kA, true);
        logic.add(kB, false);
        ASSERT_TRUE(bank.build(configWith({kA, kB}), logic, error));
    }
    // The fake lists applied batches but not refused ones, so the size of that list tells how
    // often the bank really changed something.
    FakeLogic logic;
    SetterBank bank;
    std::string error;
};

// A member the logic cannot read: the store keeps the piston's old combination and the recall
// applies nothing.
TEST_F(SetterBankFake, UnreadableMemberChangesNothing) {
    ASSERT_TRUE(bank.storeGeneral(1, logic, error));
    // A is flipped so that the two combinations differ. Had the refused store kept even the part
    // it could read, the final recall would leave A off.
    logic[kA].value = false;
    logic[kB].readable = false;
    EXPECT_FALSE(bank.storeGeneral(1, logic, error));
    EXPECT_EQ(error, "Cannot read stop_B.selected");
    // The recall reads its members before it applies anything, so one unreadable member stops it
    // as a whole and not even A's change is sent.
    EXPECT_FALSE(bank.recallGeneral(1, logic, 1, error));
    EXPECT_EQ(error, "Cannot read stop_B.selected");
    EXPECT_TRUE(logic.batches.empty());

    logic[kB].readable = true;
    ASSERT_TRUE(bank.recallGeneral(1, logic, 2, error)) << error;
    EXPECT_TRUE(logic[kA].value);  // the combination stored first
}

TEST_F(SetterBankFake, RefusedBatchesAndAQuietMasterCancel) {
    // A is still on, so Master Cancel has something to switch off and gets as far as the refused
    // batch. Each of the two calls reports the refusal in its own words.
    logic.refuseApply = true;
    EXPECT_FALSE(bank.recallSequence(logic, 1, error));
    EXPECT_EQ(error, "Setter batch could not be applied");
    EXPECT_FALSE(bank.applyMasterCancel(logic, 1, error));
    EXPECT_EQ(error, "Master Cancel batch could not be applied");

    logic.refuseApply = false;
    ASSERT_TRUE(bank.applyMasterCancel(logic, 2, error));
    // The two refused calls left A on, and this first accepted cancel sends its changes as a
    // single batch.
    ASSERT_EQ(logic.batches.size(), 1u);
    EXPECT_FALSE(logic[kA].value);
    // Everything already off: the logic is not touched.
    ASSERT_TRUE(bank.applyMasterCancel(logic, 3, error));
    EXPECT_EQ(logic.batches.size(), 1u);
}

}  // namespace
}  // namespace sonnarius::registration
