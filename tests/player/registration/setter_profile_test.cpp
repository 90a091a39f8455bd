/*
 * Pins the JSON text a SetterBank writes and the profiles it agrees to read. The tests store
 * combinations at chosen positions, compare writeProfile with the exact text, then feed such a
 * text to readProfile and write it again. A table of damaged profiles checks the opposite path:
 * readProfile must return false with a given message and leave the bank as it was. SetUp builds
 * the bank, so a test body can store or read at once.
 */
#include <gtest/gtest.h>

#include <string>

#include "player/registration/setter_bank.h"
#include "tests/player/registration/setter_rig.h"

namespace sonnarius::registration {
namespace {

using testing::configWith;
using testing::FakeLogic;

using testing::kA;
using testing::kB;
using testing::kC;

constexpr const char* kEmptyProfile =
    R"({"format":"sonnarius-setter-profile","schemaVersion":1,"organId":"organ-1","step":0,"sequence":[],)"
    R"("generals":[],"divisionals":[]})";

// The leading colons in ::testing::Test are needed: inside this namespace a bare testing means
// sonnarius::registration::testing, where the rig lives.
class SetterProfile : public ::testing::Test {
protected:
    void SetUp() override {
        // B goes in before A, and the member list names B first as well, so the order A, B in the
        // written text can only come from sorting.
        logic.add(kB);
        logic.add(kA);
        logic.add(kC);
        ASSERT_TRUE(bank.build(configWith({kB, kA}, {kC}), logic, error)) << error;
    }

    FakeLogic logic;
    SetterBank bank;
    std::string error;
};

TEST_F(SetterProfile, EmptyBankGolden) { EXPECT_EQ(bank.writeProfile(), kEmptyProfile); }

TEST_F(SetterProfile, FilledBankGoldenAndRoundTrip) {
    logic[kA].value = true;
    ASSERT_TRUE(bank.storeGeneral(3, logic, error));
    // The position starts at 0, so this moves it to 2 and the store fills slot 2. The later move
    // by -2 leads to slot 0, which must still be written first although it was stored last. The
    // final move by 5 gives the step in the text.
    bank.stepSequence(2);
    ASSERT_TRUE(bank.storeSequence(logic, error));
    // C is in manual 1's list only. It therefore appears in the divisional but not in slot 0,
    // although that slot is stored after C is switched on.
    logic[kC].value = true;
    ASSERT_TRUE(bank.storeDivisional(1, 10, logic, error));
    bank.stepSequence(-2);
    ASSERT_TRUE(bank.storeSequence(logic, error));
    bank.stepSequence(5);
    // States in byte order of the names, entries ascending, one line without blanks.
    const std::string expected =
        R"({"format":"sonnarius-setter-profile","schemaVersion":1,"organId":"organ-1","step":5,"sequence":[)"
        R"({"slot":0,"states":{"stop_A.selected":true,"stop_B.selected":false}},)"
        R"({"slot":2,"states":{"stop_A.selected":true,"stop_B.selected":false}}],)"
        R"("generals":[{"piston":3,"states":{"stop_A.selected":true,"stop_B.selected":false}}],)"
        R"("divisionals":[{"manualId":1,"piston":10,"states":{"stop_C.selected":true}}]})";
    EXPECT_EQ(bank.writeProfile(), expected);

    SetterBank copy;
    ASSERT_TRUE(copy.build(configWith({kB, kA}, {kC}), logic, error));
    ASSERT_TRUE(copy.readProfile(expected, error)) << error;
    EXPECT_EQ(copy.writeProfile(), expected);
    EXPECT_EQ(copy.position(), 5);
}

// Names beyond the member list, partial combinations and names that need escapes all survive a
// read and a write.
TEST_F(SetterProfile, ForeignNamesPartialStatesAndEscapesRoundTrip) {
    FakeLogic odd;
    const std::string quoted = "q\"u\\o\x01te.selected";
    odd.add(quoted);
    odd.add(kA);
    SetterBank oddBank;
    ASSERT_TRUE(oddBank.build(configWith({quoted, kA}), odd, error)) << error;
    // The backslash sequences in this raw literal are JSON escapes. The text is already in the
    // form the writer uses, with names sorted and control characters escaped, so the comparison
    // can be exact.
    const std::string text =
        R"({"format":"sonnarius-setter-profile","schemaVersion":1,"organId":"organ-1","step":999,"sequence":[)"
        R"({"slot":1,"states":{"gone\tstop.selected":false,"q\"u\\o\u0001te.selected":true,"zz.selected":true}}],)"
        R"("generals":[{"piston":1,"states":{}}],"divisionals":[{"manualId":1,"piston":1,"states":{"x":false}}]})";
    ASSERT_TRUE(oddBank.readProfile(text, error)) << error;
    EXPECT_EQ(oddBank.writeProfile(), text);
    // A recall applies members only: the stored stop A of slot 1 is absent, so it stays.
    odd[kA].value = true;
    // The position was read as 999, and 999 - 998 = 1 is the one slot the text fills.
    oddBank.stepSequence(-998);
    ASSERT_TRUE(oddBank.recallSequence(odd, 1, error)) << error;
    EXPECT_TRUE(odd[quoted].value);
    EXPECT_TRUE(odd[kA].value);
}

struct ReadCase {
    const char* name;
    std::string text;
    const char* message;
};

std::string profileWith(const std::string& replaceFrom, const std::string& replaceTo) {
    std::string text =
        R"({"format":"sonnarius-setter-profile","schemaVersion":1,"organId":"organ-1","step":0,"sequence":[],)"
        R"("generals":[],"divisionals":[]})";
    const std::size_t at = text.find(replaceFrom);
    // A piece that is not found would leave the profile valid and the row without a fault, so this
    // throws instead.
    if (at == std::string::npos) throw std::logic_error("no " + replaceFrom);
    return text.replace(at, replaceFrom.size(), replaceTo);
}

// SetterProfile already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class SetterProfileReader : public SetterProfile, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SetterProfileReader, RefusesAndKeepsTheBank) {
    // Gives the bank something to lose: a stored general and a position other than 0. A read that
    // changed the bank before it found the fault would show in the second writeProfile.
    logic[kA].value = true;
    ASSERT_TRUE(bank.storeGeneral(2, logic, error));
    bank.stepSequence(4);
    const std::string before = bank.writeProfile();
    EXPECT_FALSE(bank.readProfile(GetParam().text, error));
    EXPECT_EQ(error, GetParam().message);
    EXPECT_EQ(bank.writeProfile(), before);
    EXPECT_EQ(bank.position(), 4);
}

const std::string kGeneral3 = R"({"piston":3,"states":{}})";

// The bank has 1000 slots and 10 generals, so slot 1000 and general 11 fail the index range, while
// general 0 passes it and is refused as a piston. Manual 5 likewise passes the range but has no
// pistons. In DuplicateKey the second step key starts at offset 84 and its value is at 91, so the
// fault is reported just after that value. The empty profile is 129 characters long, which puts
// the x of Trailing at 130.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetterProfileReader,
    ::testing::Values(
        ReadCase{"VersionTwo", profileWith(R"("schemaVersion":1)", R"("schemaVersion":2)"),
                 "Unsupported setter profile format"},
        ReadCase{"OtherFormat", profileWith("sonnarius-setter-profile", "sonnarius-crescendo-profile"),
                 "Unsupported setter profile format"},
        ReadCase{"FormatNumber", profileWith(R"("sonnarius-setter-profile")", "5"), "Expected string"},
        ReadCase{"FractionalVersion", profileWith(R"("schemaVersion":1)", R"("schemaVersion":1.5)"),
                 "Invalid profile index"},
        ReadCase{"VersionText", profileWith(R"("schemaVersion":1)", R"("schemaVersion":"1")"), "Expected number"},
        ReadCase{"NoFormat", profileWith(R"("format":"sonnarius-setter-profile",)", ""), "Missing JSON field: format"},
        ReadCase{"NotAnObject", "[1]", "Expected JSON object"},
        ReadCase{"OtherOrgan", profileWith(R"("organ-1")", R"("organ-2")"), "Setter profile belongs to another organ"},
        ReadCase{"SequenceMissing", profileWith(R"("sequence":[],)", ""), "Missing JSON field: sequence"},
        ReadCase{"SequenceObject", profileWith(R"("sequence":[])", R"("sequence":{})"), "sequence must be an array"},
        ReadCase{"SequenceElement", profileWith(R"("sequence":[])", R"("sequence":[1])"), "Expected JSON object"},
        ReadCase{"SlotPastTheEnd", profileWith(R"("sequence":[])", R"("sequence":[{"slot":1000,"states":{}}])"),
                 "Invalid profile index"},
        ReadCase{"DuplicateSlot",
                 profileWith(R"("sequence":[])", R"("sequence":[{"slot":7,"states":{}},{"slot":7,"states":{}}])"),
                 "Duplicate sequence slot"},
        ReadCase{"DuplicateGeneral", profileWith(R"("generals":[])", "\"generals\":[" + kGeneral3 + "," + kGeneral3 + "]"),
                 "Invalid or duplicate general piston"},
        ReadCase{"GeneralZero", profileWith(R"("generals":[])", R"("generals":[{"piston":0,"states":{}}])"),
                 "Invalid or duplicate general piston"},
        ReadCase{"GeneralEleven", profileWith(R"("generals":[])", R"("generals":[{"piston":11,"states":{}}])"),
                 "Invalid profile index"},
        ReadCase{"ManualWithoutPistons",
                 profileWith(R"("divisionals":[])", R"("divisionals":[{"manualId":5,"piston":1,"states":{}}])"),
                 "Invalid or duplicate divisional piston"},
        ReadCase{"ManualText",
                 profileWith(R"("divisionals":[])", R"("divisionals":[{"manualId":"1","piston":1,"states":{}}])"),
                 "Expected number"},
        ReadCase{"ManualTooLarge",
                 profileWith(R"("divisionals":[])", R"("divisionals":[{"manualId":10001,"piston":1,"states":{}}])"),
                 "Invalid profile index"},
        ReadCase{"NotBoolean",
                 profileWith(R"("generals":[])", R"("generals":[{"piston":1,"states":{"stop_A.selected":1}}])"),
                 "Expected boolean"},
        ReadCase{"StatesArray", profileWith(R"("generals":[])", R"("generals":[{"piston":1,"states":[]}])"),
                 "Combination must be a JSON object"},
        // A name that is not UTF-8 could not be written back as JSON.
        ReadCase{"NameNotUtf8",
                 profileWith(R"("generals":[])", "\"generals\":[{\"piston\":1,\"states\":{\"stop_\xC3(.selected\":true}}]"),
                 "Combination member name is not valid UTF-8"},

        ReadCase{"StepPastTheEnd", profileWith(R"("step":0)", R"("step":1000)"), "Invalid profile index"},
        ReadCase{"StepMissing", profileWith(R"("step":0,)", ""), "Missing JSON field: step"},
        ReadCase{"Trailing", std::string(kEmptyProfile) + " x", "Trailing JSON content at JSON offset 130"},
        ReadCase{"DuplicateKey", profileWith(R"("step":0)", R"("step":0,"step":1)"),
                 "Duplicate JSON key: step at JSON offset 92"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetterProfile, TrailingWhitespaceIsAccepted) {
    // JSON itself counts only blank, tab, carriage return and line feed as whitespace; after the
    // object this reader takes vertical tab and form feed too. Other text there is refused, as the
    // Trailing row shows.
    ASSERT_TRUE(bank.readProfile(std::string(kEmptyProfile) + " \t\r\n\v\f", error)) << error;
}

}  // namespace
}  // namespace sonnarius::registration
