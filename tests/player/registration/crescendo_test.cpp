// The crescendo: its definition in the organ project, its profile text, and the runtime that follows
// the position stage by stage over a real logic.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_escape.h"
#include "common/realtime.h"
#include "player/logic/change_source.h"
#include "player/logic/logic_runtime.h"
#include "player/registration/aid_startup.h"
#include "player/registration/crescendo.h"
#include "player/settings/preference_store.h"
#include "tests/support/base/recording_reporter.h"
#include "tests/support/common/temp_folder.h"

namespace sonnarius::registration {
namespace {

// ---- definition -----------------------------------------------------------------------------

std::string organText(const std::string& stops, const std::string& couplers = "[]", const std::string& section = "",
                      const std::string& organ = R"({"id": "organ-1"})") {
    // Builds the smallest project text the reader accepts. The stops and couplers are always
    // present, while an empty section leaves the "crescendo" key out altogether, so a test can
    // tell an absent section from one without content.
    std::string text = R"({"organ": )" + organ + R"(, "stops": )" + stops + R"(, "couplers": )" + couplers;
    if (!section.empty()) text += R"(, "crescendo": )" + section;
    return text + "}";
}

// Folds path and stage into one string such as "stop_a.crescendo_active=3", so a single comparison
// checks the order, the sanitised ids and the stages. Stops come first, then couplers.
std::vector<std::string> paths(const CrescendoDefinition& d) {
    std::vector<std::string> out;
    for (const auto& m : d.members) out.push_back(m.crescendoPath + "=" + std::to_string(m.stage));
    return out;
}

TEST(CrescendoDefinition, StagesStepsAndMembersFollowTheDocument) {
    struct Case {
        const char* what;
        std::string text;
        std::int32_t steps;
        std::vector<std::string> members;
    };
    // Without a "steps" value the highest stage sets the count: stages 3, 0 and 5 give 5 steps. An
    // entry without "cresc" is still a member, at stage 0, as long as the crescendo is enabled.
    // Truncation turns -0.5 into 0, so it does not count as negative, and a disabled section is
    // not checked for its 500 steps. An entry without an id is left out even if it has a stage.
    const std::vector<Case> cases = {
        {"no section, no stages: disabled", organText(R"([{"id": "a"}])"), 0, {}},
        {"stages 3, 0 and 5 without a section",
         organText(R"([{"id": "a", "cresc": 3}, {"id": "b"}])", R"([{"id": "c", "cresc": 5}])"),
         5,
         {"stop_a.crescendo_active=3", "stop_b.crescendo_active=0", "coupler_c.crescendo_active=5"}},
        {"numbers truncate toward zero",
         organText(R"([{"id": "a", "cresc": 2.7}, {"id": "b", "cresc": -0.5}])", "[]", R"({"steps": 12.9})"),
         12,
         {"stop_a.crescendo_active=2", "stop_b.crescendo_active=0"}},
        {"disabled with junk keys", organText(R"([{"id": "a", "cresc": 2}])", "[]", R"({"enabled": false, "steps": 500, "mode": "loud"})"), 0, {}},
        {"a derived stop is skipped whole",
         organText(R"([{"id": "d", "derived": true, "cresc": -4}, {"id": "a", "cresc": 1}])"),
         1,
         {"stop_a.crescendo_active=1"}},
        {"ids are sanitised", organText(R"([{"id": "Prinzipal 8'", "cresc": 1}])"), 1,
         {"stop_Prinzipal_8_.crescendo_active=1"}},
        // Numeric ids follow the setter's rule: their decimal form.
        {"a numeric id", organText(R"([{"id": 7, "cresc": 1}, {"name": "no id", "cresc": 1}])"), 1,
         {"stop_7.crescendo_active=1"}},
        {"enabled without stages has one step", organText(R"([{"id": "a"}])", "[]", R"({"enabled": true})"), 1,
         {"stop_a.crescendo_active=0"}},
    };
    for (const Case& c : cases) {
        const CrescendoDefinition d = readCrescendoDefinition(c.text);
        EXPECT_EQ(d.steps, c.steps) << c.what;
        EXPECT_EQ(paths(d), c.members) << c.what;
    }
    // Only the paths use the sanitised id. The name shown to the player keeps the id as written
    // when the stop has no name of its own.
    const CrescendoDefinition d = readCrescendoDefinition(organText(R"([{"id": "Prinzipal 8'", "cresc": 1}])"));
    EXPECT_EQ(d.members[0].selectedPath, "stop_Prinzipal_8_.selected");
    EXPECT_EQ(d.members[0].name, "Prinzipal 8'");
    EXPECT_EQ(d.mode, "blind");
    EXPECT_EQ(d.positionPath, "crescendo_control.position");
    EXPECT_EQ(d.enablePath, "crescendo_control.enabled");
    EXPECT_FALSE(d.enableInverted);
}

TEST(CrescendoDefinition, ErrorsNameWhatIsWrong) {
    struct Case {
        std::string text;
        std::string message;
    };
    // A negative stage is an error even while the crescendo is disabled, unlike the junk keys
    // accepted above. The messages call a member by its name if it has one, as with Flute, and by
    // its id otherwise, as with a.
    const std::vector<Case> cases = {
        {organText("[]", "[]", "", R"({"name": "x"})"), "crescendo: organ.id missing"},
        {organText(R"([{"id": "a", "cresc": -1}])", "[]", R"({"enabled": false})"), "crescendo: negative stage in a"},
        {organText(R"([{"id": "a", "cresc": 1}])", "[]", R"({"steps": 0})"), "crescendo: steps must be 1..128"},
        {organText(R"([{"id": "a", "cresc": 1}])", "[]", R"({"steps": 129})"), "crescendo: steps must be 1..128"},
        // Far beyond 32 bits: saturates, then fails the range check.
        {organText(R"([{"id": "a", "cresc": 1}])", "[]", R"({"steps": 1e300})"), "crescendo: steps must be 1..128"},
        {organText(R"([{"id": "a", "cresc": 1}])", "[]", R"({"mode": "Blind"})"), "crescendo: mode must be blind or visible"},
        {organText(R"([{"id": "a", "cresc": 1}])", "[]", R"({"enablePath": ""})"), "crescendo: control paths must not be empty"},
        {organText(R"([{"id": "a", "name": "Flute", "cresc": 4}])", "[]", R"({"steps": 3})"),
         "crescendo: stage exceeds steps for Flute"},
    };
    for (const Case& c : cases) {
        try {
            readCrescendoDefinition(c.text);
            // Reached only when the reader returned without throwing. An exception that is not a
            // runtime_error is not caught here and fails the test by itself.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.text;
        }
    }
}

// ---- runtime over a logic -------------------------------------------------------------------

// Stops a, b, c (stages 1, 2, 3 unless the section says otherwise) with selection and crescendo
// inputs, and the crescendo control.
std::string logicText(const std::vector<std::string>& entities) {
    // Each stop's entry ends in a comma because the crescendo control always follows it, so the
    // list may hold any number of stops, even none, and the text remains valid JSON.
    std::string text = R"({"format": "sonnarius-organ-logic", "schemaVersion": 1, "entities": [)";
    for (const std::string& e : entities) {
        text += R"({"id": )" + jsonQuoted(e) +
                R"(, "type": "stop", "properties": {"selected": {"type": "bool", "mode": "input"}, )"
                R"("crescendo_active": {"type": "bool", "mode": "input"}}},)";
    }
    text += R"({"id": "crescendo_control", "type": "control", "properties": {)"
            R"("position": {"type": "float", "mode": "input", "initial": 0}, )"
            R"("enabled": {"type": "bool", "mode": "input", "initial": true}}}]})";
    return text;
}

// A loaded logic with a crescendo bound to it and a clock of its own. Tests act on it in two ways,
// by posting commands to the ring or by writing the logic's inputs, and both take effect when
// process() runs. What sounds or is selected is read back from the logic, not from the crescendo's
// own state.
class CrescendoRig {
public:
    // Throws on a failed set-up, because the fatal assertions of GoogleTest return from the
    // function and cannot be used in a constructor. The list of stages must hold three values, as
    // values[0] to values[2] are read without a check.
    explicit CrescendoRig(const std::string& mode = "blind", const std::string& stages = "1, 2, 3",
                          const std::string& profile = "") {
        std::vector<logic::Diagnostic> diagnostics;
        if (!runtime.load(logicText({"stop_a", "stop_b", "stop_c"}), diagnostics))
            throw std::runtime_error("logic fixture: " + diagnostics.front().message);
        std::vector<std::string> values;
        std::string s = stages;
        // Cuts the list at its commas: "1, 2, 3" becomes "1", " 2" and " 3". The leading blanks do
        // no harm, since the pieces are pasted into JSON. Without a further comma the position
        // becomes npos, which ends the loop.
        for (std::size_t at = 0; at != std::string::npos;) {
            const std::size_t comma = s.find(',', at);
            values.push_back(s.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            at = comma == std::string::npos ? comma : comma + 1;
        }
        organ = organText(R"([{"id": "a", "cresc": )" + values[0] + R"(}, {"id": "b", "cresc": )" + values[1] +
                              R"(}, {"id": "c", "cresc": )" + values[2] + "}]",
                          "[]", R"({"steps": 3, "mode": ")" + mode + R"("})");
        std::string error;
        if (!crescendo.load(organ, runtime, profile, error)) throw std::runtime_error("crescendo: " + error);
    }
    // Moves the clock on before handing it out, so each call into the runtime carries a later time
    // than the one before.
    std::uint64_t tick() { return time += 1000; }
    bool get(const std::string& path) const {
        bool value = false;
        EXPECT_TRUE(runtime.getDigital(path, value)) << path;
        return value;
    }
    void set(const std::string& path, bool value) { ASSERT_TRUE(runtime.setInputAndFlush(path, value, tick())); }
    // What the block does after the player moved a stop by hand: notes it, then processes.
    void draw(const std::string& stop, bool on) {
        const std::string path = "stop_" + stop + ".selected";
        // The crescendo is told before the input changes. The flag alone does not say who moved
        // the stop, and the visible mode needs to know it to leave the player's stops alone and to
        // respect a stop pushed off by hand.
        if (on) {
            crescendo.memberTurnedOn(path);
        } else {
            crescendo.memberTurnedOff(path);
        }
        set(path, on);
        process();
    }
    // One call of the crescendo as a block makes it. The call follows the position even with an
    // empty ring, which move() and draw() rely on. With many commands waiting, one call may not
    // run them all. It asserts success, so tests that expect a refusal call processCommand
    // themselves.
    void process() {
        std::string error;
        error.reserve(512);  // what the block's message holds; inside a section a message is cut to it
        {
            // The section covers the crescendo's work alone; the message buffer is reserved before
            // it begins, and the changes are flushed after it has ended.
            const RealtimeSection section;
            ASSERT_TRUE(crescendo.processCommand(runtime, tick(), error)) << error;
        }
        runtime.flushChanges();
    }
    void move(double position) {
        // Writes the position into the logic directly, as a moved control would, instead of
        // posting a SetPosition command.
        ASSERT_TRUE(runtime.setAnalogAndFlush("crescendo_control.position", position, tick()));
        process();
    }
    // "abc" with '+' for a member the crescendo has on, '-' otherwise.
    std::string sounding() const {
        std::string out;
        for (const char* e : {"a", "b", "c"}) out += get(std::string("stop_") + e + ".crescendo_active") ? '+' : '-';
        return out;
    }
    std::string selected() const {
        std::string out;
        for (const char* e : {"a", "b", "c"}) out += get(std::string("stop_") + e + ".selected") ? '+' : '-';
        return out;
    }
    bool post(CrescendoCommand command) { return crescendo.postCommand(std::move(command)); }

    logic::LogicRuntime runtime;
    Crescendo crescendo;
    std::string organ;
    std::uint64_t time = 0;
};

TEST(CrescendoRuntime, HysteresisHoldsTheStageAroundEachThreshold) {
    CrescendoRig rig;
    // The half width of the dead band for three steps, 0.02. Stage 1 is thus entered at 0.3533 on
    // the way up and left below 0.3133 on the way down.
    const double h = 0.06 / 3;
    struct Step {
        double position;
        std::int32_t stage;
    };
    // The steps share one rig, so each expected stage depends on the one before it: at 2/3 - h the
    // stage is still 2, and a billionth lower it drops to 1. Both bounds belong to the higher
    // stage. The ends are special: 1.0 reaches stage 3 although 1 + h is out of range, and 0.0
    // gives stage 0. A single move may cross several stages, as from 3 down to 1.
    const std::vector<Step> steps = {
        {1.0 / 3 + h - 1e-9, 0}, {1.0 / 3 + h, 1},       {2.0 / 3 + h - 1e-9, 1}, {2.0 / 3 + h, 2},
        {2.0 / 3 - h, 2},        {2.0 / 3 - h - 1e-9, 1}, {1.0, 3},              {1.0 / 3 - h, 1},
        {0.0, 0},                {1.0, 3},                {0.0, 0},
    };
    for (const Step& s : steps) {
        rig.move(s.position);
        EXPECT_EQ(rig.crescendo.state().stage(), s.stage) << s.position;
    }
}

TEST(CrescendoRuntime, BlindModeSwitchesTheMembersInStagesUpAndDown) {
    CrescendoRig rig("blind", "1, 0, 2");
    std::vector<std::string> seen;
    // With a at stage 1 and c at stage 2, position 0.4 gives stage 1 and draws a, and 0.75 gives
    // stage 2 and adds c. At 1.0 stage 3 has no member, so nothing changes, and the way down
    // retires them in reverse order.
    for (double p : {0.0, 0.4, 0.75, 1.0, 0.4, 0.0}) {
        rig.move(p);
        seen.push_back(rig.sounding());
    }
    // b has stage 0: never switched on. The selections are left alone in the blind mode.
    EXPECT_EQ(seen, (std::vector<std::string>{"---", "+--", "+-+", "+-+", "+--", "---"}));
    EXPECT_EQ(rig.selected(), "---");
    // A stage-0 member that sounds is switched off.
    rig.set("stop_b.crescendo_active", true);
    CrescendoCommand defaults;
    defaults.kind = CrescendoCommand::OrganDefaults;  // dirty: every member is looked at again
    ASSERT_TRUE(rig.post(defaults));
    rig.process();
    EXPECT_EQ(rig.sounding(), "---");
}

TEST(CrescendoRuntime, VisibleModeOwnsOnlyWhatItDrew) {
    CrescendoRig rig("visible");
    // A stop that is already drawn when the crescendo arrives stays the player's. That is why the
    // move to 1.0 below makes the crescendo the owner of a and c but not of b.
    rig.draw("b", true);  // drawn by hand before the crescendo reaches it
    rig.move(1.0);
    EXPECT_EQ(rig.selected(), "+++");
    EXPECT_TRUE(rig.crescendo.state().owned(0));
    EXPECT_FALSE(rig.crescendo.state().owned(1));
    // Pushed off by hand: stays off while the crescendo stays at or above its stage.
    rig.draw("a", false);
    EXPECT_TRUE(rig.crescendo.state().cancelled(0));
    // Neither move takes the crescendo below a's stage 1: 0.999 keeps stage 3, which is left only
    // below 0.98, and 0.5 gives stage 1. The cancellation therefore holds, while c, owned by the
    // crescendo and at stage 3, goes off at 0.5.
    rig.move(0.999);
    rig.move(0.5);  // stage 1 still
    EXPECT_EQ(rig.selected(), "-+-");
    // In the visible mode the crescendo works through the selections, so its crescendo_active
    // inputs stay off even while stops are drawn.
    EXPECT_EQ(rig.sounding(), "---");
    rig.move(0.0);  // below its stage: forgotten; b stays drawn (the player's)
    EXPECT_EQ(rig.selected(), "-+-");
    rig.move(1.0);
    EXPECT_EQ(rig.selected(), "+++");
    // Toggling the enable forgets every cancellation.
    rig.draw("c", false);
    EXPECT_EQ(rig.selected(), "++-");
    // The position stays at 1.0 during the whole switch, so the changes that follow come from the
    // enable alone.
    CrescendoCommand off;
    off.kind = CrescendoCommand::SetEnable;
    off.flag = false;
    ASSERT_TRUE(rig.post(off));
    rig.process();
    EXPECT_EQ(rig.sounding(), "---");
    EXPECT_EQ(rig.selected(), "-+-");  // what it owned went off; b is the player's
    CrescendoCommand on = off;
    on.flag = true;
    ASSERT_TRUE(rig.post(on));
    rig.process();
    // The stop c returns although it was pushed off by hand before, which shows that its
    // cancellation went with the switch.
    EXPECT_EQ(rig.selected(), "+++");
}

TEST(CrescendoRuntime, SetCellTogglesAndInvalidCellsFailWithoutBlockingLaterOnes) {
    CrescendoRig rig("blind", "0, 0, 3");
    // Builds the command for a click on the table, with the member as a row counted from 0 and the
    // stage as a column. A click at or above a row's stage clears it to 0; a click below it, or on
    // a cleared row, sets the stage clicked.
    auto cell = [&](std::int32_t member, std::int32_t stage) {
        CrescendoCommand c;
        c.kind = CrescendoCommand::SetCell;
        c.member = member;
        c.stage = stage;
        return c;
    };
    ASSERT_TRUE(rig.post(cell(2, 3)));  // clicking a sounding cell clears the row
    rig.process();
    EXPECT_EQ(rig.crescendo.view()->members[2].stage, 0);
    // The row was cleared just before, so this click sets stage 2 instead of clearing again.
    ASSERT_TRUE(rig.post(cell(2, 2)));
    ASSERT_TRUE(rig.post(cell(3, 1)));  // no such member
    ASSERT_TRUE(rig.post(cell(0, 1)));
    std::string error;
    error.reserve(512);
    {
        const RealtimeSection section;
        // The call takes the valid click on c, meets the invalid member 3 and stops there, so the
        // click on a remains in the ring.
        EXPECT_FALSE(rig.crescendo.processCommand(rig.runtime, rig.tick(), error));
    }
    EXPECT_EQ(error, "Invalid crescendo cell");
    EXPECT_EQ(rig.crescendo.pendingCommands(), 1u);  // the one behind it waits
    auto view = rig.crescendo.view();
    // The refusal does not undo the work done before it in the same call: the view has the error
    // text together with c's new stage 2.
    EXPECT_EQ(view->errorText, "Invalid crescendo cell");
    EXPECT_EQ(view->members[2].stage, 2);
    EXPECT_EQ(view->members[0].stage, 0);
    rig.process();
    view = rig.crescendo.view();
    EXPECT_EQ(view->members[0].stage, 1);
    EXPECT_EQ(view->errorText, "");
    // Three clicks were taken: c to 0, c to 2 and a to 1. The refused one does not count, and the
    // next successful call removed its error text.
    EXPECT_EQ(view->revision, 3);
    // Stage 5 clicked at 7 clears, clicked at 3 moves it: with steps 3 the table is 3 → 0 and 2 → 1.
    CrescendoCommand defaults;
    defaults.kind = CrescendoCommand::OrganDefaults;
    ASSERT_TRUE(rig.post(defaults));
    rig.process();
    view = rig.crescendo.view();
    EXPECT_EQ(view->members[0].stage, 0);
    EXPECT_EQ(view->members[2].stage, 3);
    // Clicked at 1, below its stage of 3, the row moves down instead of being cleared.
    ASSERT_TRUE(rig.post(cell(2, 1)));
    rig.process();
    EXPECT_EQ(rig.crescendo.view()->members[2].stage, 1);
}

TEST(CrescendoRuntime, TheRingRefusesThe257thCommand) {
    CrescendoRig rig;
    CrescendoCommand c;
    c.kind = CrescendoCommand::OrganDefaults;
    // The ring takes exactly 256 commands while no block drains it. Each of them asks for the
    // organ's defaults, which is valid to repeat.
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(rig.post(c)) << i;
    EXPECT_FALSE(rig.post(c));
    rig.process();  // a block runs a bounded number; the rest wait
    EXPECT_EQ(rig.crescendo.pendingCommands(), 256u - Crescendo::kCommandsPerCall);
    // The block above has freed places, so the command refused a moment ago can now be posted.
    EXPECT_TRUE(rig.post(c));
    while (rig.crescendo.pendingCommands() != 0) rig.process();
    // The first 256 and the one posted after the block. The refused command left no trace, and
    // setting the defaults counts as a change even when no stage differs.
    EXPECT_EQ(rig.crescendo.view()->revision, 257);
}

TEST(CrescendoRuntime, CommandsCarryThePostersChangeSource) {
    CrescendoRig rig;
    {
        // The source is in force only inside these braces and has ended when process() runs. The
        // command must therefore take the tag along when it is posted, or the change would lose
        // its origin.
        const logic::ScopedChangeSource window(7);
        CrescendoCommand c;
        c.kind = CrescendoCommand::SetPosition;
        c.value = 1.0;
        ASSERT_TRUE(rig.post(c));
    }
    rig.process();
    EXPECT_EQ(rig.sounding(), "+++");
    const auto index = rig.runtime.digital().find("stop_a.crescendo_active");
    ASSERT_TRUE(index.has_value());
    // The member's input is switched as a consequence of the new position, and that follow-up
    // change carries the poster's 7 as well.
    EXPECT_EQ(rig.runtime.digital().changeSource(*index), 7);  // the position's tag, not the engine's
}

TEST(CrescendoRuntime, ALoadTicketReportsEachProfileLoad) {
    CrescendoRig rig;
    const std::string good = rig.crescendo.view()->profileText;
    // The text is valid JSON but not a profile. Posting does not look at the content: a ticket
    // other than 0 says that the load is in the ring, and the view tells later how it went.
    const std::uint32_t bad = rig.crescendo.postProfileLoad(std::make_shared<std::string>("{\"format\": 1}"));
    ASSERT_NE(bad, 0u);
    std::string error;
    error.reserve(512);
    EXPECT_FALSE(rig.crescendo.processCommand(rig.runtime, rig.tick(), error));
    auto view = rig.crescendo.view();
    EXPECT_EQ(view->loadTicket, bad);
    EXPECT_FALSE(view->loadOk);
    EXPECT_EQ(view->revision, 0);  // a failed load changes nothing
    EXPECT_EQ(view->errorText, "Wrong organ or unsupported crescendo profile");
    const std::uint32_t ok = rig.crescendo.postProfileLoad(std::make_shared<std::string>(good));
    rig.process();
    view = rig.crescendo.view();
    // The view now names the second ticket, so a poster has to compare it with its own before
    // trusting loadOk.
    EXPECT_EQ(view->loadTicket, ok);
    EXPECT_TRUE(view->loadOk);
    // Loading the text the crescendo already has still counts as a change, while the failed load
    // before it did not.
    EXPECT_EQ(view->revision, 1);
}

// A load without a text is refused as the combinations refuse one: it gets its ticket, the engine
// reports it not taken under "Cannot load profile", and the stages stay. Both ways of posting it.
TEST(CrescendoRuntime, ALoadWithoutATextIsRefusedByName) {
    struct Case {
        const char* what;
        // Tells whether the ring took the load, which both ways do. The refusal comes later, from
        // the engine's call.
        std::function<bool(Crescendo&)> post;
    };
    const std::vector<Case> cases = {
        {"postProfileLoad", [](Crescendo& c) { return c.postProfileLoad(nullptr) != 0; }},
        {"postCommand",
         [](Crescendo& c) {
             CrescendoCommand command;
             command.kind = CrescendoCommand::LoadProfile;
             return c.postCommand(command);
         }},
    };
    for (const Case& c : cases) {
        CrescendoRig rig;
        const std::string before = rig.crescendo.view()->profileText;
        ASSERT_TRUE(c.post(rig.crescendo)) << c.what;
        std::string error;
        error.reserve(512);
        {
            const RealtimeSection section;
            EXPECT_FALSE(rig.crescendo.processCommand(rig.runtime, rig.tick(), error)) << c.what;
        }
        EXPECT_EQ(error, "Cannot load profile") << c.what;
        const auto view = rig.crescendo.view();
        // The second way returns no ticket to its caller, yet the view shows one, so postCommand
        // numbers a load too.
        EXPECT_NE(view->loadTicket, 0u) << c.what;
        EXPECT_FALSE(view->loadOk) << c.what;
        EXPECT_EQ(view->errorText, "Cannot load profile") << c.what;
        EXPECT_EQ(view->revision, 0) << c.what;
        EXPECT_EQ(view->profileText, before) << c.what;
    }
}

TEST(CrescendoRuntime, AViewIsImmutableAndANewOneFollowsAChange) {
    CrescendoRig rig;
    const auto before = rig.crescendo.view();
    // Compares the pointers, not the contents: an unchanged crescendo hands out the very same
    // object. A reader can therefore detect a change by address alone.
    EXPECT_EQ(rig.crescendo.view(), before);  // nothing changed: the same picture
    rig.move(1.0);
    const auto after = rig.crescendo.view();
    EXPECT_NE(after, before);
    // The older view is still held here and keeps its stage 0, although a newer one has replaced
    // it. The move publishes a new object instead of writing into the old.
    EXPECT_EQ(before->stage, 0);
    EXPECT_EQ(after->stage, 3);
    // The stage remains 3, which is left only below 0.98, and a shift of 0.0004 in the position is
    // too small to publish a view for.
    rig.move(1.0 - 0.0004);  // jitter below the republishing step
    EXPECT_EQ(rig.crescendo.view(), after);
}

TEST(CrescendoRuntime, BindRefusesALogicWithoutTheMembersProperties) {
    logic::LogicRuntime runtime;
    std::vector<logic::Diagnostic> diagnostics;
    ASSERT_TRUE(runtime.load(logicText({"stop_a"}), diagnostics));
    Crescendo crescendo;
    std::string error;
    const std::string organ = organText(R"([{"id": "a", "cresc": 1}, {"id": "b", "cresc": 1}])");
    try {
        // A logic without the property makes load throw. This is not reported through its result
        // and the error text, so a caller needs to handle both ways of failing.
        crescendo.load(organ, runtime, "", error);
        ADD_FAILURE() << "loaded without stop_b";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Unknown property: stop_b.crescendo_active");
    }
    EXPECT_FALSE(crescendo.active());
    CrescendoCommand c;
    EXPECT_FALSE(crescendo.postCommand(c));  // not active: refused
    // A crescendo that did not load has no view at all, so code that may meet an inactive one must
    // check the pointer before reading from it.
    EXPECT_EQ(crescendo.view(), nullptr);
}

// ---- profile --------------------------------------------------------------------------------

TEST(CrescendoProfile, TheTextIsOneFixedLine) {
    CrescendoRig rig("blind", "1, 0, 3");
    // The whole text is compared, including the order of its keys, because stored profiles are
    // compared as text elsewhere. Members at stage 0 are written as well, so reading the profile
    // back also restores a cleared row.
    EXPECT_EQ(rig.crescendo.view()->profileText,
              R"({"format":"sonnarius-crescendo-profile","schemaVersion":1,"organId":"organ-1","steps":3,)"
              R"("thresholds":{"stop_a.crescendo_active":1,"stop_b.crescendo_active":0,"stop_c.crescendo_active":3}})");
    // Control characters and quotes in the id are escaped, so the profile reads back.
    EXPECT_EQ(writeCrescendoProfile("a\tb\"c", 1, {}),
              R"({"format":"sonnarius-crescendo-profile","schemaVersion":1,"organId":"a\tb\"c","steps":1,"thresholds":{}})");
}

TEST(CrescendoProfile, ReadingChecksAndTakesStages) {
    struct Case {
        std::string profile;
        std::string error;    // empty: accepted
        std::string stages;   // a, b, c after reading
    };
    // Ends just after the step count with the object still open. Each case adds its thresholds and
    // closes it; used on its own it is broken JSON, which is the last case.
    const std::string head = R"({"format":"sonnarius-crescendo-profile","schemaVersion":1,"organId":"organ-1","steps":3,)";
    // The rig starts with stages 1, 0 and 3. A member the profile does not name keeps its stage,
    // so setting b to 3 gives 133. Unknown paths are passed over without a look at their value, as
    // with stop_x and its 9. One bad stage rejects the whole profile: a keeps 1 although its new 2
    // was valid, because b's 2.5 was not.
    const std::vector<Case> cases = {
        {head + R"("thresholds":{"stop_b.crescendo_active":3}})", "", "133"},
        {head + R"("thresholds":{"stop_a.crescendo_active":3,"stop_x.crescendo_active":9},"extra":1})", "", "303"},
        {R"({"format":"sonnarius-crescendo-profile","schemaVersion":1.9,"organId":"organ-1","steps":3,"thresholds":{}})", "", "103"},
        {R"({"format":"sonnarius-crescendo-profile","schemaVersion":2,"organId":"organ-1","steps":3,"thresholds":{}})",
         "Wrong organ or unsupported crescendo profile", "103"},
        {R"({"format":"sonnarius-crescendo-profile","schemaVersion":1,"organId":"ORGAN-1","steps":3,"thresholds":{}})",
         "Wrong organ or unsupported crescendo profile", "103"},
        {R"({"format":"sonnarius-crescendo-profile","schemaVersion":1,"organId":"organ-1","steps":4,"thresholds":{}})",
         "Crescendo step count differs", "103"},
        {head + R"("thresholds":[]})", "Missing thresholds", "103"},
        {head + R"("thresholds":{"stop_a.crescendo_active":2,"stop_b.crescendo_active":2.5}})",
         "Invalid stage for stop_b.crescendo_active", "103"},
        {head + R"("thresholds":{"stop_c.crescendo_active":-1}})", "Invalid stage for stop_c.crescendo_active", "103"},
        {head + R"("thresholds":{"stop_c.crescendo_active":4}})", "Invalid stage for stop_c.crescendo_active", "103"},
        {head + R"("thresholds":{"stop_c.crescendo_active":"1"}})", "Invalid stage for stop_c.crescendo_active", "103"},
        {head, "", "103"},  // a parser error: its own message
    };
    for (const Case& c : cases) {
        CrescendoRig rig("blind", "1, 0, 3");
        // A copy of the state, so the profile is read without a ring or a block and the rig's
        // crescendo stays as it was.
        CrescendoState state = rig.crescendo.state();
        std::string error;
        const bool ok = state.readProfile(c.profile, error);
        // The wording of a parser error is not fixed by this test; it only has to be there.
        if (c.profile == head) {
            EXPECT_FALSE(ok);
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(ok, c.error.empty()) << c.profile;
        EXPECT_EQ(error, c.error) << c.profile;
        std::string stages;
        for (const auto& m : state.current().members) stages += std::to_string(m.stage);
        EXPECT_EQ(stages, c.stages) << c.profile;
        // An accepted profile counts as one change even if its thresholds are empty and no stage
        // moves, as in the case with version 1.9.
        EXPECT_EQ(state.revision(), ok ? 1 : 0) << c.profile;
    }
}

TEST(CrescendoProfile, AnIdWithATabRoundTripsThroughTheStoredProfile) {
    logic::LogicRuntime runtime;
    std::vector<logic::Diagnostic> diagnostics;
    ASSERT_TRUE(runtime.load(logicText({"stop_a"}), diagnostics));
    // The raw string holds a backslash and a t, which the JSON reader turns into a real tab. The
    // profile writer has to escape it again, or the stored text could not be read back.
    const std::string organ = organText(R"([{"id": "a", "cresc": 2}])", "[]", R"({"steps": 2})", R"({"id": "organ\t1"})");
    Crescendo first;
    std::string error;
    ASSERT_TRUE(first.load(organ, runtime, "", error)) << error;
    CrescendoCommand cell;
    cell.kind = CrescendoCommand::SetCell;
    cell.member = 0;
    cell.stage = 1;  // below its stage 2: moves it there
    ASSERT_TRUE(first.postCommand(cell));
    ASSERT_TRUE(first.processCommand(runtime, 1000, error)) << error;
    const std::string profile = first.view()->profileText;
    Crescendo second;
    ASSERT_TRUE(second.load(organ, runtime, profile, error)) << error;
    // The organ itself says stage 2, so a 1 here can only come from the stored profile.
    EXPECT_EQ(second.view()->members[0].stage, 1);
    EXPECT_EQ(second.view()->profileText, profile);
    EXPECT_EQ(second.view()->revision, 1);  // the stored profile counts as one load
}

TEST(CrescendoStartup, AStoredProfileThatDoesNotFitIsSetAsideAndTheOrgansStagesAreNotStoredInItsPlace) {
    fixtures::TempFolder folder;
    // It is handed to no call below and still receives the status lines, so it has to exist before
    // the profile is read.
    fixtures::RecordingReporter reporter;
    settings::PreferenceStore preferences;
    preferences.setOrgan(folder.path(), "organ-1");
    // Format, version and organ id all fit; the 9 steps against the rig's 3 are the one reason for
    // the refusal.
    const std::string stored = R"({"format":"sonnarius-crescendo-profile","schemaVersion":1,)"
                               R"("organId":"organ-1","steps":9,"thresholds":{}})";
    ASSERT_TRUE(preferences.set(kCrescendoPreferenceKey, stored));
    // Supplies the organ text and the logic. Its own crescendo is not the one under test, which is
    // loaded below from the same two.
    CrescendoRig rig;  // a logic and an organ text
    Crescendo crescendo;
    std::vector<std::string> log;
    const auto sink = [&](const std::string& line) { log.push_back(line); };
    // The start reads and checks the stored profile before any sample loads; the crescendo then
    // loads what it took (nothing), reading no file.
    const std::string profile = readCrescendoProfileOfRun(rig.organ, rig.runtime, &preferences, sink);
    EXPECT_EQ(profile, "");
    ASSERT_EQ(log.size(), 1u);
    loadCrescendoAtStartup(crescendo, rig.organ, rig.runtime, profile, sink);
    ASSERT_EQ(log.size(), 2u);
    const std::string document = preferences.documentPath().string();
    // Only the start of the line is compared, up to the part of the kept file's name that is known
    // beforehand. The loop further down finds the file itself by its ending and its content.
    EXPECT_TRUE(log[0].starts_with("WARNING: stored crescendo profile ignored: Crescendo step count differs (stored as "
                                   "\"crescendo\" in " + document + "; kept as " +
                                   preferences.documentPath().filename().string() + ".crescendo."))
        << log[0];
    EXPECT_EQ(log[1], "Crescendo loaded: 3 steps");
    // The warning alone reaches the status lines; the line about the loaded steps goes to the log
    // and no further.
    EXPECT_EQ(reporter.statusLines, std::vector<std::string>{log[0]});  // on the terminal too
    ASSERT_TRUE(crescendo.active());
    // The refused text is kept beside the preferences, no longer stored; the organ's own stages, which
    // the run did not change, are not stored at its end either.
    bool kept = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        kept = kept || (entry.path().extension() == ".bad" && fixtures::readWholeFile(entry.path()) == stored);
    EXPECT_TRUE(kept);
    // Setting the profile aside also clears the stored value, so the next start does not meet the
    // same refusal again.
    EXPECT_EQ(preferences.get(kCrescendoPreferenceKey), "");
    // The empty list says that there was nothing to report. The null pointers stand for aids this
    // run does not have.
    EXPECT_EQ(storeProfilesAtExit(nullptr, &crescendo, nullptr, {}, preferences), std::vector<std::string>{});
    EXPECT_EQ(preferences.get(kCrescendoPreferenceKey), "");

    // A logic without the crescendo's properties ends the start with the reason.
    logic::LogicRuntime bare;
    std::vector<logic::Diagnostic> diagnostics;
    ASSERT_TRUE(bare.load(logicText({"stop_a", "stop_b"}), diagnostics));
    // The start's reading says so before any sample loads, and the load says it too.
    try {
        // The logic is checked even without preferences to read a profile from, and the error
        // arrives as an exception, so no sink is needed for it.
        readCrescendoProfileOfRun(rig.organ, bare, nullptr, nullptr);
        ADD_FAILURE() << "read without stop_c";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Crescendo initialization: Unknown property: stop_c.crescendo_active. "
                  "Export the logic.json again from the updated Designer.");
    }
    Crescendo refused;
    try {
        loadCrescendoAtStartup(refused, rig.organ, bare, "", nullptr);
        ADD_FAILURE() << "loaded without stop_c";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Crescendo initialization: Unknown property: stop_c.crescendo_active. "
                                         "Export the logic.json again from the updated Designer.");
    }
    // An organ without a crescendo reads and loads nothing and says nothing.
    Crescendo none;
    log.clear();
    const std::string organ = organText(R"([{"id": "a"}])");
    // The reading runs first and passes its empty result on. With no stage and no section the
    // crescendo is disabled, which is no error: it stays inactive, and neither call writes a line.
    loadCrescendoAtStartup(none, organ, rig.runtime, readCrescendoProfileOfRun(organ, rig.runtime, &preferences, sink),
                           sink);
    EXPECT_FALSE(none.active());
    EXPECT_TRUE(log.empty());
}

// At the end of a run the stages go into the preferences only when the run changed them and the
// person did not discard them: a "No" at the close leaves the stored profile as it was, and so does
// a run that only read it, whatever it reads back as.
TEST(CrescendoStartup, TheRunsEndStoresOnlyChangesThePersonKept) {
    fixtures::TempFolder folder;
    settings::PreferenceStore preferences;
    preferences.setOrgan(folder.path(), "organ-1");
    // Serves to produce a profile text that fits the organ the other rigs load.
    CrescendoRig first;
    const std::string stored = first.crescendo.view()->profileText;  // stages 1, 2, 3
    // Written by hand in another layout: any rewrite of the document would show.
    const std::string document = "{\"values\": {\"crescendo\": " + jsonQuoted(stored) +
                                 "}, \"organId\": \"organ-1\", \"schemaVersion\": 1, "
                                 "\"format\": \"sonnarius-organ-preferences\"}";
    fixtures::writeWholeFile(preferences.documentPath(), document);
    ASSERT_EQ(preferences.get(kCrescendoPreferenceKey), stored);

    // Loading the stored profile already counts as one revision, yet the run has changed nothing.
    // The decision to store must therefore not rest on the revision being above 0.
    CrescendoRig rig("blind", "1, 2, 3", stored);
    EXPECT_EQ(storeProfilesAtExit(nullptr, &rig.crescendo, nullptr, {}, preferences), std::vector<std::string>{});
    EXPECT_EQ(fixtures::readWholeFile(preferences.documentPath()), document);  // unchanged: not written
    // The organ's defaults, read but not changed, do not replace what is stored.
    CrescendoRig defaults("blind", "3, 2, 1");
    EXPECT_EQ(storeProfilesAtExit(nullptr, &defaults.crescendo, nullptr, {}, preferences), std::vector<std::string>{});
    EXPECT_EQ(fixtures::readWholeFile(preferences.documentPath()), document);

    CrescendoCommand cell;
    cell.kind = CrescendoCommand::SetCell;
    cell.member = 2;
    // Below c's stage of 3, so the click moves the row to 1 and the profile text differs from the
    // stored one.
    cell.stage = 1;
    ASSERT_TRUE(rig.crescendo.postCommand(cell));
    std::string error;
    ASSERT_TRUE(rig.crescendo.processCommand(rig.runtime, rig.tick(), error)) << error;
    ASSERT_NE(rig.crescendo.view()->profileText, stored);
    ProfilesToStore discarded;
    // Switches off the storing for the crescendo alone. The default value used in the other calls
    // allows it.
    discarded.crescendo = false;
    EXPECT_EQ(storeProfilesAtExit(nullptr, &rig.crescendo, nullptr, discarded, preferences), std::vector<std::string>{});
    EXPECT_EQ(fixtures::readWholeFile(preferences.documentPath()), document);
    // The discard before did not touch the crescendo or mark its change as stored, so the same
    // change is written now that it is allowed.
    EXPECT_EQ(storeProfilesAtExit(nullptr, &rig.crescendo, nullptr, {}, preferences), std::vector<std::string>{});
    EXPECT_EQ(preferences.get(kCrescendoPreferenceKey), rig.crescendo.view()->profileText);
}

}  // namespace
}  // namespace sonnarius::registration
