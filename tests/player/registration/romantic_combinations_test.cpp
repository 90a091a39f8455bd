// The historical combinations: their definition in the organ project, the programs' profile, and
// the runtime that presses triggers and edits programs in a real logic.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_escape.h"
#include "common/realtime.h"
#include "player/logic/logic_runtime.h"
#include "player/registration/aid_startup.h"
#include "player/registration/romantic_combinations.h"
#include "player/settings/preference_store.h"
#include "tests/support/base/recording_reporter.h"
#include "tests/support/common/temp_folder.h"

namespace sonnarius::registration {
namespace {

// Splices its arguments into the JSON as raw text, so each must be a complete JSON value. With the
// defaults the organ has two stops and one coupler, the same three switches that romanticLogic
// builds. The organ id is fixed at organ-1, and a profile must carry that id to be accepted.
std::string romanticOrgan(const std::string& section, const std::string& stops = R"([{"id": "a"}, {"id": "b", "name": "Bourdon"}])",
                      const std::string& couplers = R"([{"id": "c"}])") {
    return R"({"organ": {"id": "organ-1"}, "stops": )" + stops + R"(, "couplers": )" + couplers +
           R"(, "romanticCombinations": )" + section + "}";
}

// The ids run from f0 to f(count - 1), so they are valid and distinct, and a refusal can come from
// the count alone.
std::string freeCombinations(int count) {
    std::string free;
    for (int i = 0; i < count; ++i) free += (i ? ", " : "") + std::string(R"({"id": "f)") + std::to_string(i) + R"("})";
    return R"({"enabled": true, "free": [)" + free + "]}";
}

TEST(RomanticDefinition, SwitchesCombinationsAndFactoryPrograms) {
    // The fixed combination names its members in several ways: by key (stop:a, coupler:c), by
    // display name (Bourdon), by entity name (stop_b) and by the key of a derived stop (stop:d).
    const RomanticDefinition d = readRomanticDefinition(romanticOrgan(
        R"({"enabled": true, "free": [{"id": "free1", "name": "Frei", "members": ["stop:a"]}],)"
        R"( "fixed": [{"id": "p", "members": ["stop:a", "Bourdon", "stop_b", "coupler:c", "stop:d"]}]})",
        R"([{"id": "a"}, {"id": "b", "name": "Bourdon"}, {"id": "d", "derived": true}])"));
    // Stops come first, in the order of the organ text, then couplers: a, b and c take the indexes
    // 0, 1 and 2. Commands and program bits address a switch by this index.
    ASSERT_EQ(d.switches.size(), 3u);  // the derived stop is no switch; the coupler is one
    EXPECT_EQ(d.switches[1].key, "stop:b");
    EXPECT_EQ(d.switches[1].name, "Bourdon");
    EXPECT_EQ(d.switches[2].entity, "coupler_c");
    // Free combinations come before fixed ones. factoryPrograms below holds one run of bits per
    // combination, at combination * 3 + switch here: p is combination 1, so stop:a lands on bit 3
    // and coupler:c on bit 5.
    ASSERT_EQ(d.combinations.size(), 2u);
    EXPECT_EQ(d.combinations[0].name, "Frei");
    EXPECT_FALSE(d.combinations[0].fixed);
    // A combination without a name takes its id as the name.
    EXPECT_EQ(d.combinations[1].name, "p");
    // Free programs start empty; a fixed one names its switches by key only.
    EXPECT_EQ(d.factoryPrograms, (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 1}));
    // The path joins the combination's id and the switch's entity name. romanticLogic spells its
    // program entities by the same pattern, so a change to the pattern has to reach both.
    EXPECT_EQ(romanticProgramPath(d.combinations[1], d.switches[2]), "romantic_program_p_coupler_c.active");
    // The string "yes" does not count as enabled. The section is then treated as switched off: the
    // result is empty and nothing is thrown, although a combination is listed.
    EXPECT_TRUE(readRomanticDefinition(romanticOrgan(R"({"enabled": "yes", "free": [{"id": "x"}]})")).combinations.empty());
    // 24 is the largest count accepted; the next test has 25 refused.
    EXPECT_EQ(readRomanticDefinition(romanticOrgan(freeCombinations(24))).combinations.size(), 24u);
    // Letters of both cases, digits and the underscore are valid in an id, while the hyphen and
    // the space are refused in the next test.
    EXPECT_EQ(readRomanticDefinition(romanticOrgan(R"({"enabled": true, "free": [{"id": "Ab_9"}]})")).combinations.size(), 1u);
}

TEST(RomanticDefinition, ErrorsNameWhatIsWrong) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Each text breaks one rule. The id x stands once in the free and once in the fixed list,
    // since ids must be unique across both. A combination without an id is reported with an empty
    // id, so that message ends right after the colon and space.
    const std::vector<Case> cases = {
        {romanticOrgan(freeCombinations(25)), "Romantic: too many combinations"},
        {romanticOrgan(R"({"enabled": true})"), "Romantic: no combinations"},
        {romanticOrgan(R"({"enabled": true, "free": [{"id": "a-b"}]})"), "Romantic: invalid combination id: a-b"},
        {romanticOrgan(R"({"enabled": true, "free": [{"id": "a b"}]})"), "Romantic: invalid combination id: a b"},
        {romanticOrgan(R"({"enabled": true, "free": [{"name": "x"}]})"), "Romantic: invalid combination id: "},
        {romanticOrgan(R"({"enabled": true, "free": [{"id": "x"}], "fixed": [{"id": "x"}]})"), "Romantic: duplicate combo x"},
        {romanticOrgan(R"({"enabled": true, "free": [{"id": "x"}]})", R"([{"name": "no id"}])"), "Romantic: invalid switch ID"},
        {R"({"organ": {}, "romanticCombinations": {"enabled": true, "free": [{"id": "x"}]}})", "Romantic: missing organ.id"},
    };
    for (const Case& c : cases) {
        try {
            readRomanticDefinition(c.text);
            // ADD_FAILURE records the failure without leaving the test, so the remaining cases
            // still run.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.text;
        }
    }
}

// A logic with the switches a, b, c, a free combination "free1" and a fixed "piano" (stop a),
// their triggers in one exclusive group, and the program switches at their factory values.
std::string romanticLogic(bool withControl = true) {
    // The properties are inserted as raw JSON members without the outer braces, so a caller can
    // join several with a comma.
    auto entity = [](const std::string& id, const std::string& properties) {
        return R"({"id": )" + jsonQuoted(id) + R"(, "type": "control", "properties": {)" + properties + "}}";
    };
    // Gives one property as a name and its object. The initial value is what the logic holds
    // before any command runs.
    auto input = [](const char* name, bool initial = false) {
        return std::string("\"") + name + R"(": {"type": "bool", "mode": "input", "initial": )" + (initial ? "true" : "false") + "}";
    };
    std::vector<std::string> e = {entity("stop_a", input("selected")), entity("stop_b", input("selected")),
                                  entity("coupler_c", input("selected")), entity("romantic_cancel", input("pressed"))};
    // Leaving this entity out is how the tests get a logic that the combinations refuse with
    // "Missing combination control".
    if (withControl) e.push_back(entity("romantic_control", input("active", true)));
    // These ids must match those in kRomanticOrgan, because loading looks up the properties of
    // each combination by name.
    for (const char* combo : {"free1", "piano"}) {
        e.push_back(entity(std::string("romantic_combo_") + combo,
                           input("pressed") + R"(, "selected": {"type": "bool", "mode": "state"})"));
        for (const char* sw : {"stop_a", "stop_b", "coupler_c"}) {
            // Both loop variables are plain character pointers; without the conversion to
            // std::string, == would compare addresses instead of text. The one switch that starts
            // true mirrors the member stop:a of piano in kRomanticOrgan, so the logic starts with
            // the factory programs.
            const bool factory = std::string(combo) == "piano" && std::string(sw) == "stop_a";
            e.push_back(entity(std::string("romantic_program_") + combo + "_" + sw, input("active", factory)));
        }
    }
    std::string text = R"({"format": "sonnarius-organ-logic", "schemaVersion": 1, "entities": [)";
    for (std::size_t i = 0; i < e.size(); ++i) text += (i ? "," : "") + e[i];
    // The logic itself sets the selected outputs from the triggers: a press of one member turns
    // its output on, and the cancel input turns the outputs off. The tests read selected and never
    // write it.
    text += R"(], "exclusiveGroups": [{"cancel": "romantic_cancel.pressed", "members": [)"
            R"({"trigger": "romantic_combo_free1.pressed", "output": "romantic_combo_free1.selected"},)"
            R"({"trigger": "romantic_combo_piano.pressed", "output": "romantic_combo_piano.selected"}]}]})";
    return text;
}

// free1 becomes combination 0 and piano combination 1; the commands in the tests use these
// numbers.
const std::string kRomanticOrgan =
    romanticOrgan(R"({"enabled": true, "free": [{"id": "free1"}], "fixed": [{"id": "piano", "members": ["stop:a"]}]})");

// A loaded logic with the combinations on top. A test queues commands with post(), runs them with
// block(), and then reads the result from the logic through get() or from the published view.
// Nothing queued takes effect before block().
class RomanticRig {
public:
    // The ASSERT macros return from the function and cannot be used in a constructor, so a failed
    // load throws, which fails the test with the reason. The logic has to be loaded first, because
    // the combinations check their properties against it.
    explicit RomanticRig(const std::string& profile = "") {
        std::vector<logic::Diagnostic> diagnostics;
        if (!runtime.load(romanticLogic(), diagnostics)) throw std::runtime_error("logic: " + diagnostics.front().message);
        std::string error;
        if (!combos.load(kRomanticOrgan, runtime, profile, error)) throw std::runtime_error("combinations: " + error);
    }
    // EXPECT_TRUE does not return, so it can stand in a function with a result. For an unknown
    // path the failure names the path and the value stays false.
    bool get(const std::string& path) const {
        bool value = false;
        EXPECT_TRUE(runtime.getDigital(path, value)) << path;
        return value;
    }
    // One block: the commands, then the flush the block does.
    bool block(std::string* failure = nullptr) {
        std::string error;
        // Reserved ahead of the realtime section, so that an error text of up to 512 characters
        // can be assigned inside it without allocating.
        error.reserve(512);
        bool ran = false;
        {
            // The inner braces end the section before flushChanges runs, so the flush is not part
            // of it.
            const RealtimeSection section;
            ran = combos.processCommand(runtime, time += 1000, error);
        }
        runtime.flushChanges();
        if (failure != nullptr) *failure = error;
        return ran;
    }
    // Combination and member are indexes, not ids. Kinds that need no index, such as Release and
    // FactoryAll, leave them at 0. The result is false when the command was not queued.
    bool post(std::uint8_t kind, std::int32_t combination = 0, std::int32_t member = 0) {
        CombinationCommand c;
        c.kind = kind;
        c.combination = combination;
        c.member = member;
        return combos.postCommand(c);
    }
    // One digit per program bit, in runs of three for free1 and then piano, each in the order a,
    // b, c. The factory state is 000100: combination 1, switch 0 is bit 1 * 3 + 0 = 3.
    std::string programs() const {
        std::string out;
        for (std::uint8_t bit : combos.view()->programs) out += bit ? '1' : '0';
        return out;
    }

    logic::LogicRuntime runtime;
    RomanticCombinations combos;
    // Advanced by 1000 before each block, so the first block runs at 1000, the second at 2000, and
    // two blocks never share a time.
    std::uint64_t time = 0;
};

TEST(RomanticRuntime, APressWritesTheTriggerTrueThenFalseAtOneTime) {
    RomanticRig rig;
    std::vector<std::pair<std::uint64_t, double>> writes;
    // Installed after the rig has loaded, so the list holds what the block writes and nothing from
    // loading.
    rig.runtime.setChangeCallback([&](const logic::RuntimeChange& change) {
        if (change.path == "romantic_combo_piano.pressed") writes.push_back({change.timeUs, change.newValue});
    });
    ASSERT_TRUE(rig.post(CombinationCommand::Press, 1));
    EXPECT_TRUE(rig.block());
    // The selection outlasts the trigger: pressed is already false again while selected stays on,
    // until a release or another press.
    EXPECT_TRUE(rig.get("romantic_combo_piano.selected"));
    EXPECT_FALSE(rig.get("romantic_combo_piano.pressed"));
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].first, writes[1].first);
    EXPECT_EQ(writes[0].second, 1.0);
    EXPECT_EQ(writes[1].second, 0.0);
    EXPECT_EQ(rig.combos.view()->selected, (std::vector<std::uint8_t>{0, 1}));
    // Release carries no combination of its own: the index is 0 here, yet it clears piano, which
    // is combination 1.
    ASSERT_TRUE(rig.post(CombinationCommand::Release));
    rig.block();
    EXPECT_EQ(rig.combos.view()->selected, (std::vector<std::uint8_t>{0, 0}));
    ASSERT_TRUE(rig.post(CombinationCommand::Press, 7));  // no such combination: consumed
    EXPECT_TRUE(rig.block());
}

TEST(RomanticRuntime, RevisionsCountProgramChangesPerBlock) {
    RomanticRig rig;
    EXPECT_EQ(rig.programs(), "000100");
    EXPECT_FALSE(rig.combos.view()->modified);
    ASSERT_TRUE(rig.post(CombinationCommand::Toggle, 0, 1));
    ASSERT_TRUE(rig.post(CombinationCommand::Toggle, 0, 1));
    rig.block();
    EXPECT_EQ(rig.combos.view()->revision, 0);  // back as it was within one block
    // Combination 0, member 1 is bit 0 * 3 + 1 = 1, so 000100 becomes 010100.
    ASSERT_TRUE(rig.post(CombinationCommand::Toggle, 0, 1));
    rig.block();
    EXPECT_EQ(rig.programs(), "010100");
    EXPECT_TRUE(rig.combos.view()->modified);
    ASSERT_TRUE(rig.post(CombinationCommand::Toggle, 0, 1));
    rig.block();
    // The revision counts blocks that changed the programs, also when a change leads back to an
    // earlier state. Modified compares with the baseline, so it is false again at revision 2.
    EXPECT_EQ(rig.combos.view()->revision, 2);
    EXPECT_FALSE(rig.combos.view()->modified);
}

TEST(RomanticRuntime, FactoryProgramsWriteOnlyWhatDiffersAndStillRepublish) {
    RomanticRig rig;
    // Both views show the same programs, so their content could not tell a republished view from
    // the old one; the comparison below is of the views themselves.
    const auto first = rig.combos.view();
    const std::uint64_t serial = rig.runtime.batchSerial();
    ASSERT_TRUE(rig.post(CombinationCommand::FactoryAll));
    EXPECT_TRUE(rig.block());
    EXPECT_EQ(rig.runtime.batchSerial(), serial);  // nothing written
    EXPECT_NE(rig.combos.view(), first);             // but published again
    // From 000100, the first toggle sets bit 0 and the second clears bit 3, giving 100000.
    // FactoryOne then restores piano's three bits and leaves free1 alone (100100), and FactoryAll
    // resets both (000100).
    ASSERT_TRUE(rig.post(CombinationCommand::Toggle, 0, 0));
    ASSERT_TRUE(rig.post(CombinationCommand::Toggle, 1, 0));
    rig.block();
    EXPECT_EQ(rig.programs(), "100000");
    ASSERT_TRUE(rig.post(CombinationCommand::FactoryOne, 1));
    rig.block();
    EXPECT_EQ(rig.programs(), "100100");
    ASSERT_TRUE(rig.post(CombinationCommand::FactoryAll));
    rig.block();
    EXPECT_EQ(rig.programs(), "000100");
}

TEST(RomanticRuntime, AFailingCommandStopsTheBlockAndKeepsTheRestQueued) {
    RomanticRig rig;
    // Queued as a plain command, a LoadProfile carries no text; postProfileLoad is the call that
    // attaches one.
    CombinationCommand load;
    load.kind = CombinationCommand::LoadProfile;  // without a payload
    ASSERT_TRUE(rig.combos.postCommand(load));
    ASSERT_TRUE(rig.post(CombinationCommand::Toggle, 0, 0));
    std::string error;
    EXPECT_FALSE(rig.block(&error));
    EXPECT_EQ(error, "Cannot load profile");
    EXPECT_EQ(rig.combos.view()->errorText, "Cannot load profile");
    // The failed command is consumed and not retried. What remains is the toggle, which the next
    // block runs, and that block also clears the error text.
    EXPECT_EQ(rig.combos.pendingCommands(), 1u);
    EXPECT_TRUE(rig.block());
    EXPECT_EQ(rig.programs(), "100100");
    EXPECT_EQ(rig.combos.view()->errorText, "");
}

TEST(RomanticRuntime, TheRingRefusesThe257thCommand) {
    RomanticRig rig;
    // Presses of a combination the organ lacks: consumed without writing.
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(rig.post(CombinationCommand::Press, 9)) << i;
    // The ring holds 256 commands. A full ring refuses the new command and keeps the queued ones;
    // running a block makes room again.
    EXPECT_FALSE(rig.post(CombinationCommand::Press, 9));
    rig.block();
    EXPECT_TRUE(rig.post(CombinationCommand::Press, 0));
}

TEST(RomanticRuntime, LoadingNeedsTheLogicsCombinationProperties) {
    logic::LogicRuntime runtime;
    std::vector<logic::Diagnostic> diagnostics;
    ASSERT_TRUE(runtime.load(romanticLogic(false), diagnostics));
    RomanticCombinations combos;
    std::string error;
    EXPECT_FALSE(combos.load(kRomanticOrgan, runtime, "", error));
    EXPECT_EQ(error, "Missing combination control");
    // This logic lacks both the entities of "other" and romantic_control. The error names the
    // combination's property, so that check comes before the one for the control.
    const std::string more = romanticOrgan(R"({"enabled": true, "free": [{"id": "other"}]})");
    EXPECT_FALSE(combos.load(more, runtime, "", error));
    EXPECT_EQ(error, "Unknown property: romantic_combo_other.selected");
    // A refused load leaves the combinations inactive, and in that state commands are refused at
    // posting instead of being queued.
    EXPECT_FALSE(combos.active());
    EXPECT_FALSE(combos.postCommand({}));
    // load returns false both for an error and for an organ without combinations, and the error
    // text tells them apart. A fresh string is needed, as the earlier one still holds a message.
    std::string none;
    EXPECT_FALSE(combos.load(R"({"organ": {"id": "x"}})", runtime, "", none));
    EXPECT_EQ(none, "");  // no combinations: nothing to report
}

// ---- profile --------------------------------------------------------------------------------

const std::string kRomanticHead = R"({"format":"sonnarius-romantic-combinations","schemaVersion":1,"organId":"organ-1",)";

TEST(RomanticProfile, TheTextIsOneFixedLine) {
    RomanticRig rig;
    // Compared character by character: no spaces, and the keys follow the combinations and then
    // the switches, not the alphabet.
    EXPECT_EQ(rig.combos.view()->profileText,
              kRomanticHead + R"("programs":{"romantic_program_free1_stop_a.active":false,"romantic_program_free1_stop_b.active":false,)"
                      R"("romantic_program_free1_coupler_c.active":false,"romantic_program_piano_stop_a.active":true,)"
                      R"("romantic_program_piano_stop_b.active":false,"romantic_program_piano_coupler_c.active":false}})");
}

// An empty error marks a profile that must be accepted, and programs is then the expected state.
// For a refused profile programs is unused.
TEST(RomanticProfile, ReadingChecksThenWritesOneBatch) {
    struct Case {
        std::string profile;
        std::string error;
        std::string programs;
    };
    // In the first case the unknown keys are ignored at both levels. Its missing stop_a of free1
    // becomes 0 although the toggle before had set it, so 100100 turns into 010100: gaps are
    // filled from the factory programs, not from those in force.
    const std::vector<Case> cases = {
        // Missing keys take the factory programs.
        {kRomanticHead + R"("programs":{"romantic_program_free1_stop_b.active":true,"unknown":3},"x":1})", "", "010100"},
        {kRomanticHead + R"("programs":{}})", "", "000100"},
        {R"({"format":"sonnarius-romantic-combinations","schemaVersion":1.5,"organId":"organ-1","programs":{}})",
         "Romantic: invalid profile or organ", ""},
        {R"({"format":"sonnarius-romantic-combinations","schemaVersion":"1","organId":"organ-1","programs":{}})",
         "Romantic: invalid profile or organ", ""},
        {R"({"format":"sonnarius-romantic-combinations","schemaVersion":1,"organId":"organ-2","programs":{}})",
         "Romantic: invalid profile or organ", ""},
        {kRomanticHead + R"("programs":[]})", "Romantic: profile programs missing", ""},
        {kRomanticHead + R"("programs":{"romantic_program_piano_coupler_c.active":1}})",
         "Romantic: invalid program value: romantic_program_piano_coupler_c.active", ""},
    };
    for (const Case& c : cases) {
        RomanticRig rig;
        // Moves the programs away from the factory state first, so that a refused profile, which
        // must leave 100100, can be told from a reset to 000100.
        ASSERT_TRUE(rig.post(CombinationCommand::Toggle, 0, 0));
        rig.block();  // 100100, revision 1
        // A ticket of 0 would mean the load was not queued. The view hands the ticket back as
        // loadTicket with the outcome in loadOk, which lets a caller match a result to its
        // request.
        const std::uint32_t ticket = rig.combos.postProfileLoad(std::make_shared<std::string>(c.profile));
        ASSERT_NE(ticket, 0u);
        std::string error;
        rig.block(&error);
        const auto view = rig.combos.view();
        EXPECT_EQ(error, c.error) << c.profile;
        EXPECT_EQ(view->loadTicket, ticket);
        EXPECT_EQ(view->loadOk, c.error.empty()) << c.profile;
        // The whole profile is checked before the first write, so a refusal leaves the programs
        // and the revision as they were.
        EXPECT_EQ(rig.programs(), c.error.empty() ? c.programs : "100100") << c.profile;
        EXPECT_EQ(view->revision, c.error.empty() ? 2 : 1) << c.profile;
        // This tests accepted profiles only; after a refusal the expression is false whatever
        // modified says, and there the toggle is still in force.
        EXPECT_FALSE(view->modified && c.error.empty()) << c.profile;  // a loaded profile is the new baseline
    }
}

TEST(RomanticProfile, ALoadWithoutATextIsRefusedByName) {
    RomanticRig rig;
    // A null text is accepted into the queue and gets a ticket. The refusal comes when the block
    // runs it, and it is reported under that ticket.
    const std::uint32_t ticket = rig.combos.postProfileLoad(nullptr);
    ASSERT_NE(ticket, 0u);
    std::string error;
    EXPECT_FALSE(rig.block(&error));
    EXPECT_EQ(error, "Cannot load profile");
    const auto view = rig.combos.view();
    EXPECT_EQ(view->loadTicket, ticket);
    EXPECT_FALSE(view->loadOk);
    EXPECT_EQ(view->errorText, "Cannot load profile");
    EXPECT_EQ(view->revision, 0);
}

TEST(RomanticProfile, AProfileOfTheProgramsInForceWritesNothingAndCountsARevision) {
    RomanticRig rig;
    const std::string same = rig.combos.view()->profileText;
    const std::uint64_t serial = rig.runtime.batchSerial();
    rig.combos.postProfileLoad(std::make_shared<std::string>(same));
    rig.block();
    EXPECT_EQ(rig.runtime.batchSerial(), serial);
    // Loading a profile counts as a revision even when no bit changes, unlike two toggles that
    // cancel out within a block.
    EXPECT_EQ(rig.combos.view()->revision, 1);
    // A stored profile is taken at load: the programs and the round trip.
    ASSERT_TRUE(rig.post(CombinationCommand::Toggle, 0, 2));
    rig.block();
    const std::string saved = rig.combos.view()->profileText;
    // The saved text goes through load() this time, not through a command. The stored programs
    // become the baseline, so 001100 is not modified although it differs from the factory's
    // 000100.
    RomanticRig again(saved);
    EXPECT_EQ(again.programs(), "001100");
    EXPECT_EQ(again.combos.view()->profileText, saved);
    EXPECT_FALSE(again.combos.view()->modified);
}

// A stored programs profile the combinations refuse never stops the start: it is named (the
// preference file and its key), kept in a file of its own and taken out of the preferences, and the
// combinations load with their factory programs.
TEST(RomanticStartup, ABadStoredProfileIsSetAsideAndTheCombinationsLoadWithoutIt) {
    struct Case {
        const char* what;
        std::string stored;
        std::string reason;
    };
    // Two texts fail in the JSON parser and two are well-formed but refused for their content.
    // Each reason is matched as the beginning of the message, so the offset that follows in the
    // first case need not be known.
    const std::vector<Case> cases = {
        {"cut off", kRomanticHead + R"("programs":{"romantic_program_free1_sto)", "Unterminated string at JSON offset"},
        {"another organ", R"({"format":"sonnarius-romantic-combinations","schemaVersion":1,"organId":"organ-2","programs":{}})",
         "Romantic: invalid profile or organ"},
        {"a string for a boolean", kRomanticHead + R"("programs":{"romantic_program_piano_stop_a.active":"true"}})",
         "Romantic: invalid program value: romantic_program_piano_stop_a.active"},
        {"nested too deep", kRomanticHead + R"("programs":)" + std::string(200, '[') + std::string(200, ']') + "}",
         "JSON nesting too deep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::TempFolder folder;
        // Passed to no call: it has to exist before the start functions run, and it collects the
        // status lines while it lives.
        fixtures::RecordingReporter reporter;
        settings::PreferenceStore preferences;
        preferences.setOrgan(folder.path(), "organ-1");
        ASSERT_TRUE(preferences.set(kCombinationsPreferenceKey, c.stored));
        // An unrelated key, to show that setting the profile aside removes the combinations entry
        // and nothing else.
        ASSERT_TRUE(preferences.set("tuning", "T"));
        logic::LogicRuntime runtime;
        std::vector<logic::Diagnostic> diagnostics;
        // The logic must be loaded before the stored profile is read, because that step also
        // checks the combinations against it.
        ASSERT_TRUE(runtime.load(romanticLogic(), diagnostics));
        RomanticCombinations combos;
        std::vector<std::string> log;
        const auto sink = [&](const std::string& line) { log.push_back(line); };
        // Read and checked by the start before any sample loads; the load takes what it kept.
        const std::string profile = readCombinationsProfileOfRun(kRomanticOrgan, runtime, &preferences, sink);
        EXPECT_EQ(profile, "");
        loadCombinationsAtStartup(combos, kRomanticOrgan, runtime, profile, sink);
        ASSERT_TRUE(combos.active());
        EXPECT_EQ(combos.view()->programs, (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0}));  // the factory programs
        // Fatal on purpose of the lines below, which index the log. The warning comes first, since
        // reading the profile precedes loading the combinations.
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[1], "Historical combinations loaded: 2 buttons / 3 switches");
        const std::string& warning = log[0];
        EXPECT_TRUE(warning.starts_with("WARNING: stored historical combinations profile ignored: " + c.reason)) << warning;
        EXPECT_NE(warning.find("stored as \"combinations\" in " + preferences.documentPath().string()), std::string::npos)
            << warning;
        ASSERT_EQ(reporter.statusLines, std::vector<std::string>{warning});  // the person is told too
        // Kept under a name of its own, and gone from the preferences (the rest stays).
        const std::string kept = warning.substr(warning.find("; kept as ") + 10, std::string::npos);
        // The + 10 above skips the ten characters of "; kept as ", and the last character of the
        // warning is cut off here because it is not part of the file name.
        const auto keptFile = folder.path() / kept.substr(0, kept.size() - 1);
        EXPECT_EQ(fixtures::readWholeFile(keptFile), c.stored);
        EXPECT_EQ(preferences.get(kCombinationsPreferenceKey), "");
        EXPECT_EQ(preferences.get("tuning"), "T");
    }
    // Without the logic's combination properties the start still stops, with that reason.
    logic::LogicRuntime bare;
    std::vector<logic::Diagnostic> diagnostics;
    ASSERT_TRUE(bare.load(romanticLogic(false), diagnostics));
    try {
        // Neither preferences nor a log sink is given: the check of the logic does not depend on a
        // stored profile, and this failure is thrown rather than logged.
        readCombinationsProfileOfRun(kRomanticOrgan, bare, nullptr, nullptr);
        ADD_FAILURE() << "read without romantic_control.active";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(
            std::string(e.what()),
            "Historical combinations: Missing combination control. Export logic.json again from the updated Designer.");
    }
    // The second step of the start refuses the same logic with the same message, so it does not
    // rely on the first having run.
    RomanticCombinations refused;
    try {
        loadCombinationsAtStartup(refused, kRomanticOrgan, bare, "", nullptr);
        ADD_FAILURE() << "loaded without romantic_control.active";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Historical combinations: Missing combination control. Export logic.json again from the updated Designer.");
    }
}

}  // namespace
}  // namespace sonnarius::registration
