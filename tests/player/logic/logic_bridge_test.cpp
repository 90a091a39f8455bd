/*
 * Checks which pipes start and stop when keys, stops, couplers and transposition change, with the
 * bridge running on a generated logic.json or routing directly without one. The tests build a
 * BridgeRig from one small organ, drive the bridge by single calls or by whole blocks of steps,
 * then compare the recorded voice calls, switch state bytes, log lines and failure count. The
 * hooks, noise events and block sources handed to the bridge are fakes that append text to lists,
 * so the order of calls is tested as well as their content. Where a test plays MIDI keys,
 * setChannels comes first, because it gives the channels their manuals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/realtime.h"
#include "player/logic/logic_bridge.h"
#include "tests/player/logic/bridge_rig.h"
#include "tests/support/realtime/realtime_guard.h"
#include "tools/demo/organ_logic.h"

namespace sonnarius::logic {
namespace {

using testing::BridgeRig;

// Builds one pipe for each note from low to high, both ends included. A note listed in
// withoutSample still gets its pipe, but with no layers, so a test can tell a pipe without a
// recording from a note the rank lacks.
OrganRank rank(int id, int low, int high, std::vector<int> withoutSample = {}) {
    OrganRank r;
    r.id = id;
    r.lowNote = low;
    r.highNote = high;
    r.name = "rank " + std::to_string(id);
    for (int note = low; note <= high; ++note) {
        OrganPipe pipe;
        pipe.note = note;
        bool missing = false;
        for (int n : withoutSample) missing = missing || n == note;
        if (!missing) pipe.layers["Main"]["p1"] = "r/" + std::to_string(note) + ".wav";
        r.pipes[note] = pipe;
    }
    return r;
}

// Great (1) and Swell (2) of 61 keys and a Pedal (3) of 32; rank 10 on the Great, rank 20 (from
// note 48) and rank 30 (a 16' on the Swell whose note 40 has no recording) on the Swell; a
// Swell-to-Great coupler, a Great-to-Swell octave coupler and a Swell unison-off.
Organ smallOrgan() {
    Organ organ;
    organ.name = "small";
    organ.perspectives.push_back({"p1", "Close", "Close"});
    organ.manuals[1] = {1, 36, 96, "Great"};
    organ.manuals[2] = {2, 36, 96, "Swell"};
    organ.manuals[3] = {3, 36, 67, "Pedal"};
    // The pipe ranges are chosen to differ from the keyboards: rank 20 starts at 48 although the
    // Swell starts at 36, so Swell keys 36 to 47 on sw8 have no pipe to play.
    organ.ranks[10] = rank(10, 36, 96);
    organ.ranks[20] = rank(20, 48, 96);
    organ.ranks[30] = rank(30, 36, 96, {40});
    organ.stops["gt.8"] = {"gt.8", "Principal 8", 1, {{10, 36, 96, 0}}};
    organ.stops["sw8"] = {"sw8", "Gedackt 8", 2, {{20, 36, 96, 0}}};
    // The offset is added to the key: Swell key 48 plays pipe 36, key 47 would need pipe 35 and
    // stays silent, and key 52 meets pipe 40, which has no recording.
    organ.stops["sw16"] = {"sw16", "Bourdon 16", 2, {{30, 36, 96, -12}}};
    // Shares rank 30 with sw16 at another offset, so Pedal key 48 and Swell key 60 both ask for
    // pipe 48. The scenario on shared pipes relies on this overlap.
    organ.stops["ped"] = {"ped", "Subbass 16", 3, {{30, 36, 67, 0}}};
    organ.couplers["sw_gt"] = {"sw_gt", "Swell to Great", 2, 1, 0, true};
    organ.couplers["gt_sw_octave"] = {"gt_sw_octave", "Great to Swell 4", 1, 2, 12, true};
    // A coupler from a manual to itself at offset 0 silences the manual's own stops while its
    // couplers to other manuals go on working; the unison-off scenario expects just the Great's
    // pipe from a Swell key.
    organ.couplers["sw_unison_off"] = {"sw_unison_off", "Swell unison off", 2, 2, 0, true};
    return organ;
}

// One step of a scenario.
struct Step {
    // The kind decides which of the fields below count. The helper functions fill the others with
    // neutral values, and run() reads no more than its case needs.
    enum Kind { Midi, Playback, Screen, Switch, Transpose } kind;
    std::string id;      // switch id
    std::int32_t a = 0;  // channel, manual or semitones
    std::int32_t note = 0;
    bool on = false;
};

Step midi(int channel, int note, bool on) { return {Step::Midi, "", channel, note, on}; }
Step playback(int channel, int note, bool on) { return {Step::Playback, "", channel, note, on}; }
Step screen(int manual, int note, bool on) { return {Step::Screen, "", manual, note, on}; }
Step draw(const char* id, bool on) { return {Step::Switch, id, 0, 0, on}; }
Step transpose(int semitones) { return {Step::Transpose, "", semitones, 0, false}; }

// Applies one step and expects the bridge to accept it. Each case ends in a bridge call that
// carries the change through, so the voice calls of one step are recorded before the next step
// starts.
void run(BridgeRig& rig, const Step& step) {
    LogicBridge& bridge = *rig.bridge;
    switch (step.kind) {
        case Step::Midi: EXPECT_TRUE(bridge.midiKey(step.a, step.note, step.on)); break;
        case Step::Playback: {
            // The counters lie key by key, 16 channels to a key, counted from note 36. Note 62 on
            // channel 0 is entry 26 * 16 + 0 = 416. A note below 36 would wrap in the cast and
            // index far outside the table.
            auto& count =
                rig.keys
                    .playbackCounts[static_cast<std::size_t>(step.note - 36) * 16 + static_cast<std::size_t>(step.a)];
            // Playback counts how often a key is held rather than storing a flag. The counter is
            // unsigned, so a scenario must press before it releases: a release at 0 would leave
            // 65535 and the key would count as held.
            count = static_cast<std::uint16_t>(step.on ? count + 1 : count - 1);
            EXPECT_TRUE(bridge.commit());
            break;
        }
        // The on-screen keyboard has one key at a time, so a release is passed as note -1 instead
        // of naming the key that goes up.
        case Step::Screen: EXPECT_TRUE(bridge.moveOnScreenKey(step.a, step.on ? step.note : -1)); break;
        case Step::Switch:
            // The panel only writes the state byte; advance() then makes the bridge notice the
            // difference and act on it.
            rig.setSwitch(step.id, step.on);
            EXPECT_TRUE(bridge.advance());
            break;
        case Step::Transpose:
            // The new transposition applies to keys pressed afterwards. Key 46 pressed at +2 goes
            // on sounding pipe 48 after the change to 0, and its release still finds that pipe.
            rig.transpose.store(step.a);
            EXPECT_TRUE(bridge.advance());
            break;
    }
}

// A named list of steps with the exact voice calls it must produce, each written as start or
// release, the rank and the note. A call too many fails a scenario as surely as a missing one.
struct Scenario {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> calls;
};

// In the out-of-range scenario, key 96 at +2 becomes 98, above the Great, and Swell key 49 at -2
// becomes 47, below the first pipe of rank 20; key 50 becomes 48 and sounds. Where several sources
// hold one pipe, the list has one start at the first press and one release at the last. When the
// on-screen key changes manual, the old pipe is released before the new one starts.
std::vector<Scenario> scenarios() {
    return {
        {"two channels on one manual",
         {draw("gt.8", true), midi(0, 60, true), midi(1, 60, true), midi(0, 60, false), midi(1, 60, false)},
         {"start 10 60", "release 10 60"}},
        {"MIDI input and file playback on one key",
         {draw("gt.8", true), midi(0, 62, true), playback(0, 62, true), midi(0, 62, false), playback(0, 62, false)},
         {"start 10 62", "release 10 62"}},
        {"on-screen key plus MIDI",
         {draw("sw8", true), screen(2, 60, true), midi(2, 60, true), screen(2, 60, false), midi(2, 60, false)},
         {"start 20 60", "release 20 60"}},
        {"transposition changed while held",
         {draw("gt.8", true), transpose(2), midi(0, 46, true), transpose(0), midi(0, 48, true), midi(0, 48, false),
          midi(0, 46, false)},
         {"start 10 48", "release 10 48"}},
        {"targets out of range",
         {draw("gt.8", true), draw("sw8", true), transpose(2), midi(0, 96, true), midi(0, 96, false), transpose(-2),
          midi(2, 49, true), midi(2, 49, false), midi(2, 50, true), midi(2, 50, false)},
         {"start 20 48", "release 20 48"}},
        {"coupler +12",
         {draw("sw8", true), draw("gt_sw_octave", true), midi(0, 60, true), midi(0, 60, false)},
         {"start 20 72", "release 20 72"}},
        {"unison off keeps the manual's other couplers",
         {draw("gt.8", true), draw("sw8", true), draw("sw_gt", true), draw("sw_unison_off", true), midi(2, 60, true),
          midi(2, 60, false)},
         {"start 10 60", "release 10 60"}},
        {"negative offset below 36 and a pipe without a recording",
         {draw("sw16", true), midi(2, 47, true), midi(2, 48, true), midi(2, 52, true), midi(2, 47, false),
          midi(2, 48, false), midi(2, 52, false)},
         {"start 30 36", "release 30 36"}},
        {"stop drawn and retired while a key is held",
         {midi(0, 60, true), midi(0, 64, true), draw("gt.8", true), draw("gt.8", false), midi(0, 60, false),
          midi(0, 64, false)},
         {"start 10 60", "start 10 64", "release 10 60", "release 10 64"}},
        {"two stops on one rank share the pipe",
         {draw("sw16", true), draw("ped", true), midi(3, 48, true), midi(2, 60, true), midi(3, 48, false),
          midi(2, 60, false)},
         {"start 30 48", "release 30 48"}},
        {"on-screen keyboard changes manual while a key is down",
         {draw("gt.8", true), draw("sw8", true), screen(1, 60, true), screen(2, 60, true), screen(2, 60, false)},
         {"start 10 60", "release 10 60", "start 20 60", "release 20 60"}},
    };
}

// Channels 0 and 1 both play the Great, which lets a scenario hold the same key of one manual from
// two channels. Channels 2 and 3 play the Swell and the Pedal.
void setChannels(BridgeRig& rig) {
    rig.keys.channelMap[0] = 1;
    rig.keys.channelMap[1] = 1;
    rig.keys.channelMap[2] = 2;
    rig.keys.channelMap[3] = 3;
}

// One expected list serves both modes, which ties direct routing to the generated logic: a change
// to either that alters the sound of a scenario fails here.
TEST(LogicBridge, ScenarioTableGivesTheSameCallsWithAndWithoutLogic) {
    const Organ organ = smallOrgan();
    const std::string logic = demo::makeOrganLogicJson(organ);
    for (const Scenario& scenario : scenarios()) {
        for (const bool withLogic : {false, true}) {
            // A null logic pointer selects direct routing. The rig is built anew for each scenario
            // and mode, so no held key or drawn stop carries over.
            BridgeRig rig(organ, withLogic ? &logic : nullptr);
            setChannels(rig);
            for (const Step& step : scenario.steps) run(rig, step);
            EXPECT_EQ(rig.voices->calls, scenario.calls) << scenario.name << (withLogic ? " (logic)" : " (direct)");
            EXPECT_EQ(rig.bridge->failures(), 0u) << scenario.name;
        }
    }
}

TEST(LogicBridge, ResolvePipeBindingsTable) {
    // Maps a rank id to its output row. Rank 7 is known but has row -1, and a binding to it must
    // resolve to nothing, as one to the absent rank 99 does.
    const std::map<std::int32_t, std::int32_t> rows{{12, 0}, {-3, 1}, {7, -1}};
    struct Row {
        const char* rank;
        std::int32_t note;
        ResolvedPipe expected;
    };
    // A resolved pipe is a row and a column, the column being the note less 36: rank 12, note 60
    // gives row 0, column 24, and note 96 gives the last column, 60. Notes 35 and 97 lie just
    // outside. The rank text 2147483648 is one more than a 32-bit signed integer holds, and 012 is
    // read as 12.
    const Row table[] = {
        {"12", 60, {0, 24}},  {"-3", 36, {1, 0}},           {"12", 96, {0, 60}},  {"12", 35, {-1, -1}},
        {"12", 97, {-1, -1}}, {"2147483648", 60, {-1, -1}}, {"+5", 60, {-1, -1}}, {"5a", 60, {-1, -1}},
        {"7", 60, {-1, -1}},  {"99", 60, {-1, -1}},         {"-", 60, {-1, -1}},  {"", 60, {-1, -1}},
        {"012", 60, {0, 24}},
    };
    std::vector<PipeBinding> bindings;
    for (const Row& row : table) bindings.push_back({row.rank, row.note, "x"});
    const std::vector<ResolvedPipe> resolved = resolvePipeBindings(bindings, rows);
    // Must stop the test on a mismatch, since the loop below indexes the table by the size of the
    // result.
    ASSERT_EQ(resolved.size(), bindings.size());
    for (std::size_t i = 0; i < resolved.size(); ++i) {
        EXPECT_EQ(resolved[i], table[i].expected) << table[i].rank << " " << table[i].note;
    }
}

// The dot and the hyphen both become an underscore in a property path, so gt.8 and gt-8 would
// share one selected property. The rig is built without logic here, which shows that the check
// does not depend on a logic.json.
TEST(LogicBridge, SwitchIdsThatSanitiseAlikeAreRefusedAtLoad) {
    Organ organ = smallOrgan();
    organ.stops["gt-8"] = {"gt-8", "Principal 8 again", 1, {{10, 36, 96, 0}}};
    try {
        BridgeRig rig(organ, nullptr);
        FAIL() << "two stops on stop_gt_8.selected were accepted";
    } catch (const std::runtime_error& e) {
        // The message has to name both ids and the path they share, so that whoever edits the
        // organ can find the pair.
        EXPECT_NE(std::string(e.what()).find("\"gt-8\" and \"gt.8\""), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("stop_gt_8.selected"), std::string::npos) << e.what();
    }
}

// The logic is generated once from the unchanged organ. Each row then alters either the organ or
// the JSON text, so that the two no longer fit, and loading must throw exactly the row's message.
TEST(LogicBridge, LoadingChecksSwitchAndKeyProperties) {
    const std::string logic = demo::makeOrganLogicJson(smallOrgan());
    struct Row {
        std::function<void(Organ&)> changeOrgan;
        std::string from, to, message;
    };
    const Row rows[] = {
        {[](Organ& o) {
             // This stop has no rank at all, yet its switch property is still required.
             o.stops["sw2"] = {"sw2", "Octave 2", 2, {}};
         },
         "", "", "logic.json lacks the stop switch property stop_sw2.selected"},
        {[](Organ& o) { o.couplers["ped_gt"] = {"ped_gt", "Great to Pedal", 1, 3, 0, true}; }, "", "",
         "logic.json lacks the stop switch property coupler_ped_gt.selected"},
        {[](Organ& o) { o.manuals[3].highKey = 68; }, "", "", "logic.json lacks the key property manual_3_key_68.down"},
        {[](Organ&) {}, "\"pipe_", "\"pope_",
         "logic.json plays no pipe of the loaded ranks: check that organjson= and logicjson= belong to the same organ"},
        {[](Organ&) {}, "\"schemaVersion\": 1", "\"schemaVersion\": 3",
         "logic.json cannot be compiled: Unsupported logic schemaVersion (this player reads 1)"},
    };
    for (const Row& row : rows) {
        Organ organ = smallOrgan();
        row.changeOrgan(organ);
        std::string text = logic;
        if (!row.from.empty()) {
            // Replaces each occurrence, not just the first: a single pipe property left intact
            // would still match a loaded rank, and the error about playing no pipe would not
            // arise. Searching on from at + 1 keeps the loop moving forward.
            for (std::size_t at = text.find(row.from); at != std::string::npos; at = text.find(row.from, at + 1)) {
                text.replace(at, row.from.size(), row.to);
            }
        }
        try {
            BridgeRig rig(organ, &text);
            // Does not end the test, so one wrongly accepted row does not hide the results of the
            // rows after it.
            ADD_FAILURE() << "accepted: " << row.message;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), row.message);
        }
    }
}

// The fakes record outside the bridge's real-time section: their records are not the code under test.
void record(std::vector<std::string>& list, const char* text) {
    // Lasts until the function returns and so covers the allocation made by the list. A string
    // literal picks this overload, because a plain function is preferred over a template that
    // matches equally well.
    RealtimeExemption recording;
    list.emplace_back(text);
}
// Takes a function that builds the text instead of the text itself. The string is then made after
// the exemption has begun; built by the caller, its allocation would count against the bridge in
// the allocation test.
template <typename Make>
void record(std::vector<std::string>& list, Make make) {
    RealtimeExemption recording;
    list.push_back(make());
}

// Logs each hook the bridge calls, in order. The tests set active and processOk to steer the
// bridge: the first decides whether it reports members and processes the crescendo, the second
// whether that processing succeeds.
class RecordingHooks : public RegistrationHooks {
public:
    void updateTremulantVariants() override { record(calls, "tremulants"); }
    void refreshActivePistons() override { record(calls, "pistons"); }
    bool crescendoActive() const override { return active; }
    void crescendoNoteMemberOn(std::string_view path) override {
        record(calls, [&] { return "on " + std::string(path); });
    }
    void crescendoNoteMemberOff(std::string_view path) override {
        record(calls, [&] { return "off " + std::string(path); });
    }
    bool crescendoProcess(LogicRuntime&, std::uint64_t, std::string& message) override {
        record(calls, "crescendo");
        // Filled in on success too; the bridge must log it only when the result is false. The
        // assignment lies outside the recording exemption, so in the allocation test a message
        // string that had to grow would be counted.
        message = "position out of range";
        return processOk;
    }
    bool active = false;
    bool processOk = true;
    std::vector<std::string> calls;
};

TEST(LogicBridge, LiveCommandsSetStateBytesAndRefusalsAreLoggedNotThrown) {
    const Organ organ = smallOrgan();
    const std::string logic = demo::makeOrganLogicJson(organ);
    BridgeRig rig(organ, &logic);
    setChannels(rig);
    const std::size_t gt8 = rig.switchIndex("gt.8");

    // The second argument marks an analog command and the third is the value. An accepted command
    // changes the logic and the switch's state byte together; with the byte left behind, the next
    // advance would see a difference and send the old state back.
    EXPECT_TRUE(rig.bridge->applyLiveCommand("stop_gt_8.selected", false, 1.0));
    EXPECT_EQ((*rig.switchStates)[gt8].load(), 1);
    EXPECT_TRUE(rig.bridge->advance());  // the byte now matches the logic: nothing to send
    EXPECT_TRUE(rig.bridge->midiKey(0, 60, true));
    EXPECT_EQ(rig.voices->calls, std::vector<std::string>{"start 10 60"});

    // Three ways to be refused: a path the logic lacks, a property the logic calculates itself,
    // and an analog write to an on/off property. Each returns false and leaves one log line, and
    // none changes the state byte, which is checked afterwards.
    EXPECT_FALSE(rig.bridge->applyLiveCommand("stop_nothing.selected", false, 1.0));
    EXPECT_FALSE(rig.bridge->applyLiveCommand("pipe_10_60.active", false, 0.0));  // calculated
    EXPECT_FALSE(rig.bridge->applyLiveCommand("stop_gt_8.selected", true, 0.5));  // not analog
    std::vector<std::string> lines;
    rig.log.drain([&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(lines, (std::vector<std::string>{"The logic refused the command stop_nothing.selected",
                                               "The logic refused the command pipe_10_60.active",
                                               "The logic refused the command stop_gt_8.selected"}));
    EXPECT_EQ((*rig.switchStates)[gt8].load(), 1);

    // A NaN value counts as on; the coupler's byte follows the command.
    EXPECT_TRUE(rig.bridge->applyLiveCommand("coupler_sw_gt.selected", false, std::nan("")));
    EXPECT_EQ((*rig.switchStates)[rig.switchIndex("sw_gt")].load(), 1);
}

// A refused transaction must lose nothing. The pressed key and the drawn stop stay in the rig's
// tables, and the next commit that is accepted sends both.
TEST(LogicBridge, FailedTransactionsAreLoggedAndCountedAndRetriedByTheNextCommit) {
    const Organ organ = smallOrgan();
    const std::string logic = demo::makeOrganLogicJson(organ);
    RecordingHooks hooks;
    BridgeContext extra;
    extra.hooks = &hooks;
    BridgeRig rig(organ, &logic, extra);
    setChannels(rig);
    rig.setSwitch("gt.8", true);
    // The step clock answers 1, 2, 3...: with the logic already at 3 the first two transactions
    // come too early and are refused.
    ASSERT_TRUE(rig.runtime->advanceTo(3));
    EXPECT_FALSE(rig.bridge->midiKey(0, 60, true));
    EXPECT_FALSE(rig.bridge->commit());
    EXPECT_EQ(rig.bridge->failures(), 2u);
    EXPECT_TRUE(rig.voices->calls.empty());
    // The third clock answer is 3, equal to the logic's own time. Equal times are accepted; only
    // earlier ones are refused.
    EXPECT_TRUE(rig.bridge->commit());
    EXPECT_EQ(rig.voices->calls, std::vector<std::string>{"start 10 60"});
    std::vector<std::string> lines;
    rig.log.drain([&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(lines, std::vector<std::string>(2, "The logic refused a key or stop change"));
    // The tremulants are looked at in each of the three attempts, but the pistons are refreshed
    // only after the one that succeeded. No crescendo entry appears because it is not active yet.
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{"tremulants", "tremulants", "tremulants", "pistons"}));

    hooks.calls.clear();
    hooks.active = true;
    rig.setSwitch("sw8", true);
    EXPECT_TRUE(rig.bridge->commit());
    // The order matters: the crescendo hears of the newly drawn stop before it processes, and the
    // pistons are refreshed last. The gt.8 stop is absent, as it had already been sent by an
    // earlier commit.
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{"tremulants", "on stop_sw8.selected", "crescendo", "pistons"}));
    hooks.processOk = false;
    // Nothing has changed since the last commit, yet it still processes the active crescendo, and
    // a failure there makes the whole commit return false.
    EXPECT_FALSE(rig.bridge->commit());
    lines.clear();
    rig.log.drain([&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(lines, std::vector<std::string>{"Crescendo: position out of range"});
}

// Keeps only the keys reported as held, since the bridge also reports keys that are up. Switch
// events are noted by the a field of their trigger key, which is the 7 or the 8 in the bindings of
// these tests.
class RecordingNoise : public NoiseEvents {
public:
    void keyState(std::int32_t manualId, std::int32_t key, bool held) override {
        if (held) record(heldKeys, [&] { return std::to_string(manualId) + ":" + std::to_string(key); });
    }
    void onEvent(const NoiseTriggerKey& key, bool value) override {
        record(events, [&] { return std::to_string(key.a) + "=" + (value ? "1" : "0"); });
    }
    std::vector<std::string> heldKeys;
    std::vector<std::string> events;
};

TEST(LogicBridge, NoiseStepsSeeKeysHeldInTheLogicAndSwitchValues) {
    const Organ organ = smallOrgan();
    const std::string logic = demo::makeOrganLogicJson(organ);
    RecordingNoise noise;
    BridgeContext extra;
    extra.noise = &noise;
    // The second path does not exist in the logic. Its trigger is still reported, with the value
    // 0, rather than dropped or treated as an error.
    extra.noiseBindings = {{"stop_sw8.selected", {1, 7, 0}}, {"no.such", {1, 8, 0}}};
    BridgeRig rig(organ, &logic, extra);
    setChannels(rig);
    // A key pressed only in the logic (as the reference harness does) sounds its key noise.
    ASSERT_TRUE(rig.runtime->keyEvent("2", 61, true, 100, 1));
    rig.bridge->refreshHeldKeys();
    EXPECT_EQ(noise.heldKeys, std::vector<std::string>{"2:61"});
    noise.heldKeys.clear();
    EXPECT_TRUE(rig.bridge->midiKey(0, 40, true));
    // Key 2:61 appears again although it did not change: held keys are reported anew at each
    // commit, and finding the edges is left to the receiver.
    EXPECT_EQ(noise.heldKeys, (std::vector<std::string>{"1:40", "2:61"}));
    EXPECT_TRUE(rig.bridge->applyLiveCommand("stop_sw8.selected", false, 1.0));
    EXPECT_EQ(noise.events, (std::vector<std::string>{"7=1", "8=0"}));
}

// Each key's noise trigger as the noise engine keeps it: the last state, and its edges in order.
class KeyNoiseEdges : public NoiseEvents {
public:
    void keyState(std::int32_t manualId, std::int32_t key, bool held) override {
        // One slot per manual and key, 128 to a manual: key 60 of manual 1 is slot 188. The at()
        // call throws for a manual above 3 instead of writing beyond the array.
        bool& last = last_.at(static_cast<std::size_t>(manualId * 128 + key));
        // A state that repeats the last one is no edge. Without this, the repeated reports of a
        // held key would look like new presses.
        if (last == held) return;
        last = held;
        record(edges, [&] { return std::to_string(key) + (held ? " on" : " off"); });
    }
    void onEvent(const NoiseTriggerKey&, bool) override {}
    std::vector<std::string> edges;

private:
    std::array<bool, 4 * 128> last_{};  // manuals 0..3
};

// A key's press and release each reach the noise engine in the commit that carries them, with
// the logic and without, whether a stop is drawn or not: a release is not read from the logic
// before the logic has it, so the release noise sounds and the next press is a press again.
TEST(LogicBridge, EveryPressAndReleaseOfAKeyReachesTheNoiseEngineInItsOwnCommit) {
    const Organ organ = smallOrgan();
    const std::string logic = demo::makeOrganLogicJson(organ);
    for (const bool withLogic : {true, false}) {
        for (const bool stopDrawn : {false, true}) {
            KeyNoiseEdges noise;
            BridgeContext extra;
            extra.noise = &noise;
            BridgeRig rig(organ, withLogic ? &logic : nullptr, extra);
            setChannels(rig);
            if (stopDrawn) {
                rig.setSwitch("gt.8", true);
                EXPECT_TRUE(rig.bridge->commit());
            }
            const std::string where = std::string(withLogic ? "logic" : "direct") + (stopDrawn ? ", stop" : "");
            // Presses key 60 twice to show that the second press counts as a new one, then
            // overlaps 62 and 60, so that the release of one key has to be told apart from the
            // other still being held.
            const std::pair<int, bool> keys[] = {{60, true}, {60, false}, {60, true},  {60, false},
                                                 {62, true}, {60, true},  {62, false}, {60, false}};
            std::vector<std::string> expected;
            for (const auto& [note, down] : keys) {
                EXPECT_TRUE(rig.bridge->midiKey(0, note, down));
                expected.push_back(std::to_string(note) + (down ? " on" : " off"));
                // Compared after each single key change. An edge arriving one commit late fails at
                // its own step, where a comparison at the end would miss the delay.
                EXPECT_EQ(noise.edges, expected) << where;
            }
        }
    }
}

TEST(LogicBridge, TremulantPressIsOneRisingEdge) {
    Organ organ = smallOrgan();
    std::string logic = demo::makeOrganLogicJson(organ);
    const std::string tremulant =
        R"({"id": "tremulant_t1", "type": "tremulant", "properties": {"pressed": {"type": "bool"}, "selected": {"type": "bool"}}},)";
    // The 13 is the length of the searched text, so the entity lands just behind the opening
    // bracket, and its trailing comma separates it from the first existing entity. The timed rule
    // goes before the last closing brace, as a further member of the outermost object.
    logic.insert(logic.find("\"entities\": [") + 13, tremulant);
    logic.insert(
        logic.rfind('}'),
        R"(, "timedRules": [{"kind": "toggle", "input": "tremulant_t1.pressed", "output": "tremulant_t1.selected"}])");
    BridgeRig rig(organ, &logic);
    const std::vector<std::string> pressed{"tremulant_t1.pressed", "tremulant_none.pressed"};
    bool selected = false;
    // The press sets the property to true and back to false. The toggle rule must answer the
    // rising edge alone: if it answered both, selected would be false again after a single press.
    EXPECT_TRUE(pressTremulantSwitch(pressed, *rig.runtime, 0, 10));
    ASSERT_TRUE(rig.runtime->getDigital("tremulant_t1.selected", selected));
    EXPECT_TRUE(selected);
    EXPECT_TRUE(pressTremulantSwitch(pressed, *rig.runtime, 0, 20));
    rig.runtime->getDigital("tremulant_t1.selected", selected);
    EXPECT_FALSE(selected);
    // Index 1 names a property that the logic lacks and index 2 lies past the end of the list;
    // both are refused.
    EXPECT_FALSE(pressTremulantSwitch(pressed, *rig.runtime, 1, 30));
    EXPECT_FALSE(pressTremulantSwitch(pressed, *rig.runtime, 2, 30));
    const std::vector<std::string> many(70, "tremulant_t1.pressed");
    // Only the first 64 switches can be pressed: index 64 is refused although the list has 70
    // entries, and index 63 still works.
    EXPECT_FALSE(pressTremulantSwitch(many, *rig.runtime, 64, 40));
    EXPECT_TRUE(pressTremulantSwitch(many, *rig.runtime, 63, 40));
}

// Logs each question the bridge asks, even when there is nothing to deliver. The one-time requests
// are taken with std::exchange, which resets them, so a request set by a test acts in one block
// and not in the next.
class RecordingSources : public BlockLogicSources {
public:
    bool runHarness(LogicRuntime& runtime, std::uint64_t timeUs) override {
        record(calls, "harness");
        return harnessKey && runtime.keyEvent("1", 60, true, 100, timeUs);
    }
    bool popLiveCommand(LivePropertyCommand& out) override {
        record(calls, "live");
        if (live.empty()) return false;
        // Commands are taken from the back, so a test's list is delivered in reverse order.
        out = live.back();
        live.pop_back();
        return true;
    }
    void publishLogicTime(std::uint64_t timeUs) override {
        record(calls, [&] { return "time " + std::to_string(timeUs); });
    }
    bool runSetterCommands(LogicRuntime& runtime, std::uint64_t timeUs) override {
        record(calls, "setter");
        return setterStop && runtime.setDigital("stop_sw8.selected", true, timeUs);
    }
    bool runCombinationCommands(LogicRuntime&, std::uint64_t) override {
        record(calls, "combinations");
        return false;
    }
    std::int32_t takeTremulantPress() override {
        record(calls, "tremulant");
        return std::exchange(tremulant, -1);
    }
    bool takeAllKeysOff() override {
        record(calls, "all off");
        return std::exchange(allOff, false);
    }
    bool takeOnScreenKeyChange(std::int32_t& manual, std::int32_t& note) override {
        record(calls, "on-screen");
        manual = screenManual;
        note = screenNote;
        return std::exchange(screenChange, false);
    }
    bool screenChange = false;
    std::int32_t screenManual = 1;
    std::int32_t screenNote = 0;
    bool harnessKey = false;
    bool setterStop = false;
    bool allOff = false;
    std::int32_t tremulant = -1;
    std::vector<LivePropertyCommand> live;
    std::vector<std::string> calls;
};

TEST(LogicBridge, BlockStepsRunInTheirOrder) {
    const Organ organ = smallOrgan();
    const std::string logic = demo::makeOrganLogicJson(organ);
    RecordingHooks hooks;
    BridgeContext extra;
    extra.hooks = &hooks;
    extra.tremulantPressedPaths = {"stop_gt_8.selected"};  // any writable property will do
    BridgeRig rig(organ, &logic, extra);
    setChannels(rig);
    RecordingSources sources;
    sources.harnessKey = true;
    sources.live = {{"coupler_sw_gt.selected", false, 0.0}, {"stop_gt_8.selected", false, 1.0}};
    EXPECT_TRUE(rig.bridge->runBlockSteps(sources));
    EXPECT_EQ(rig.voices->calls, std::vector<std::string>{"start 10 60"});
    EXPECT_EQ((*rig.switchStates)[rig.switchIndex("gt.8")].load(), 1);
    // Two queued commands give three live entries, because the bridge asks until it is told that
    // there are no more. The logic time is published after the live commands and before the setter
    // runs.
    const std::vector<std::string> order{
        "harness", "live",         "live",      "live",    "time " + std::to_string(rig.runtime->timeUs()),
        "setter",  "combinations", "tremulant", "all off", "on-screen"};
    EXPECT_EQ(sources.calls, order);

    // The setter draws a stop in the logic: its state byte follows and the commit sounds it.
    sources.calls.clear();
    sources.harnessKey = false;
    sources.setterStop = true;
    rig.keys.channelMap[2] = 2;
    // Writes the MIDI key table directly instead of calling midiKey, which would commit at once.
    // The stop drawn by the setter and this key, entry 26 * 16 + 2 = 418, then first sound in the
    // commit of the same block.
    rig.keys.midiKeys[(62 - 36) * 16 + 2] = 1;
    EXPECT_TRUE(rig.bridge->runBlockSteps(sources));
    EXPECT_EQ((*rig.switchStates)[rig.switchIndex("sw8")].load(), 1);
    EXPECT_EQ(rig.voices->calls, (std::vector<std::string>{"start 10 60", "start 20 62"}));

    // A tremulant press, then all keys off: the MIDI key goes, the harness's key stays.
    sources.setterStop = false;
    sources.tremulant = 0;  // "presses" gt.8: a momentary true-false leaves it false
    sources.allOff = true;
    hooks.calls.clear();
    EXPECT_TRUE(rig.bridge->runBlockSteps(sources));
    EXPECT_NE(std::find(hooks.calls.begin(), hooks.calls.end(), "tremulants"), hooks.calls.end());
    EXPECT_EQ(rig.voices->calls.back(), "release 20 62");

    // The on-screen key comes after all keys off in the same block.
    sources.screenChange = true;
    sources.screenNote = 64;
    sources.tremulant = -1;
    EXPECT_TRUE(rig.bridge->runBlockSteps(sources));
    EXPECT_EQ(rig.voices->calls.back(), "start 10 64");
    EXPECT_EQ(rig.bridge->failures(), 0u);
}

// What the windows' keyboards show is every key the engine holds, whatever holds it, as the last
// block's steps left it: the MIDI input's table, a piece's playback counters (midibench=, a
// series' piece), the on-screen keyboard, and a key held in the logic alone (a load test's keys,
// the design link). The keyboards read the MIDI input's table only, and showed nothing of a piece.
TEST(LogicBridge, EverySourceOfKeysReachesTheKeysTheKeyboardsShow) {
    const Organ organ = smallOrgan();
    const std::string logic = demo::makeOrganLogicJson(organ);
    struct Source {
        const char* name;
        bool needsLogic;
        // Presses or releases the key through one source. Some sources take effect at once and
        // others only when the block asks, so the checks follow a complete runBlockSteps.
        std::function<void(BridgeRig&, RecordingSources&, bool down)> hold;  // key 62 of the Swell (2)
    };
    const Source sources[] = {
        {"MIDI", false, [](BridgeRig& rig, RecordingSources&, bool down) { rig.bridge->midiKey(2, 62, down); }},
        {"piece", false,
         [](BridgeRig& rig, RecordingSources&, bool down) {
             rig.keys.playbackCounts[(62 - 36) * 16 + 2] = down ? 1 : 0;
             rig.bridge->commit();
         }},
        {"on-screen", false,
         [](BridgeRig&, RecordingSources& block, bool down) {
             block.screenChange = true;
             block.screenManual = 2;
             block.screenNote = down ? 62 : 0;
         }},
        {"logic", true,
         [](BridgeRig& rig, RecordingSources&, bool down) { rig.runtime->keyEvent("2", 62, down, down ? 100 : 0, 1); }},
    };
    for (const Source& source : sources) {
        for (const bool withLogic : {false, true}) {
            // Without a logic.json there is no runtime in which a key could be held.
            if (source.needsLogic && !withLogic) continue;
            SCOPED_TRACE(std::string(source.name) + (withLogic ? " (logic)" : " (direct)"));
            BridgeRig rig(organ, withLogic ? &logic : nullptr);
            setChannels(rig);
            RecordingSources block;
            source.hold(rig, block, true);
            EXPECT_TRUE(rig.bridge->runBlockSteps(block));
            EXPECT_TRUE(rig.bridge->shownKeyDown(2, 62));
            // The same note on another manual and the neighbouring key must stay up, which catches
            // a mix-up of manual and key in the table behind the display.
            EXPECT_FALSE(rig.bridge->shownKeyDown(1, 62));
            EXPECT_FALSE(rig.bridge->shownKeyDown(2, 63));
            source.hold(rig, block, false);
            EXPECT_TRUE(rig.bridge->runBlockSteps(block));
            EXPECT_FALSE(rig.bridge->shownKeyDown(2, 62));
        }
    }
    // A manual or key the organ lacks is never held.
    BridgeRig rig(organ, &logic);
    // In turn: a manual that does not exist, a key above the Pedal's top key 67, and the key just
    // above the Swell's top key 96.
    EXPECT_FALSE(rig.bridge->shownKeyDown(9, 62));
    EXPECT_FALSE(rig.bridge->shownKeyDown(3, 90));
    EXPECT_FALSE(rig.bridge->shownKeyDown(2, 97));
}

// A tremulant may change without a press (a timed rule, a setter): every block looks again.
TEST(LogicBridge, EveryBlockUpdatesTheTremulantVariantsWithOrWithoutAPress) {
    const Organ organ = smallOrgan();
    const std::string logic = demo::makeOrganLogicJson(organ);
    RecordingHooks hooks;
    BridgeContext extra;
    extra.hooks = &hooks;
    extra.tremulantPressedPaths = {"stop_gt_8.selected"};
    BridgeRig rig(organ, &logic, extra);
    RecordingSources sources;
    for (const std::int32_t press : {-1, -1, 0}) {
        sources.tremulant = press;
        hooks.calls.clear();
        EXPECT_TRUE(rig.bridge->runBlockSteps(sources));
        // Exactly one update is wanted: none would miss a change made without a press, and two
        // would mean that the press adds an update of its own.
        EXPECT_EQ(std::count(hooks.calls.begin(), hooks.calls.end(), "tremulants"), 1) << press;
    }
}

// Designer link commands from a fixed list, without allocating.
class ListedCommands : public BlockLogicSources {
public:
    bool popLiveCommand(LivePropertyCommand& out) override {
        if (next_ >= pending_) return false;
        // The position runs on across blocks and wraps over the three commands. Queuing three at a
        // time gives a full round: the stop is drawn, it is retired, and an unknown property is
        // refused.
        out = kCommands[next_++ % std::size(kCommands)];
        return true;
    }
    // The count is added to the number already taken, so it is what the next block can fetch, and
    // commands not fetched earlier are dropped.
    void queue(std::size_t count) { pending_ = next_ + count; }

private:
    static constexpr LivePropertyCommand kCommands[] = {
        {"stop_sw16.selected", false, 1.0}, {"stop_sw16.selected", false, 0.0}, {"no.such.property", false, 1.0}};
    std::size_t next_ = 0;
    std::size_t pending_ = 0;
};

// The engine's side of the bridge over many blocks, with and without logic: keys, stops drawn
// from the panel and from designer commands, transposition, a crescendo whose processing fails
// now and then, all keys off and the on-screen keyboard. Nothing on that path may allocate, lock
// or wait once the bridge is built.
TEST(LogicBridge, BlocksOfKeysStopsAndCommitsDoNotAllocate) {
    const Organ organ = smallOrgan();
    const std::string logic = demo::makeOrganLogicJson(organ);
    const char* const switches[] = {"gt.8", "sw8", "sw16", "ped", "sw_gt", "gt_sw_octave", "sw_unison_off"};
    for (const bool withLogic : {false, true}) {
        RecordingHooks hooks;
        RecordingNoise noise;
        BridgeContext extra;
        extra.hooks = &hooks;
        extra.noise = &noise;
        extra.noiseBindings = {{"stop_sw8.selected", {1, 7, 0}}, {"no.such", {1, 8, 0}}};
        BridgeRig rig(organ, withLogic ? &logic : nullptr, extra);
        setChannels(rig);
        ListedCommands sources;
        std::uint64_t expectedFailures = 0;

        fixtures::RealtimeViolationCounter counter;
        for (int block = 0; block < 3000; ++block) {
            // With logic, the crescendo is active in blocks 40 to 49 of each 50 and fails in block
            // 45. Over 3000 blocks that makes 60 expected failures, and none with direct routing.
            hooks.active = withLogic && block % 50 >= 40;
            hooks.processOk = block % 50 != 45;
            if (hooks.active) expectedFailures += !hooks.processOk;
            if (block % 7 == 0) rig.setSwitch(switches[(block / 7) % std::size(switches)], block % 3 != 0);
            rig.transpose.store(block % 200 < 100 ? 0 : 2);
            sources.queue(block % 10 == 0 ? 3 : 0);
            // Begins after the test has set its switches, transposition and commands, so that
            // preparation is not measured. It ends with the loop body and so covers the block
            // steps, the key calls and the closing commit.
            RealtimeSection section;
            EXPECT_TRUE(rig.bridge->runBlockSteps(sources) || hooks.active);
            // Steps of 5 over 61 keys reach each key once in 61 blocks, as 5 and 61 share no
            // factor. Block 12 plays note 96 and block 13 wraps to note 40.
            const int note = 36 + (block * 5) % 61;
            rig.bridge->midiKey(block % 4, note, true);
            // Releases a key pressed much earlier on the same channel. Note 36, pressed on channel
            // 0 in block 0, is released in block 116, where (580 + 30) % 61 is 0, so many keys are
            // held at once in between.
            rig.bridge->midiKey(block % 4, 36 + (block * 5 + 30) % 61, false);
            if (block % 97 == 0) rig.bridge->allKeysOff();
            if (block % 31 == 0) rig.bridge->moveOnScreenKey(2, block % 62 == 0 ? 0 : note);
            rig.bridge->commit();
        }
        EXPECT_EQ(counter.counts().total(), 0u) << (withLogic ? "logic" : "direct");
        // Shows that the run really started and released pipes; a bridge that did nothing would
        // pass the check for zero violations too.
        EXPECT_GT(rig.voices->calls.size(), 1000u);
        // The refused designer commands log, and a failed crescendo fails each commit it meets.
        EXPECT_GE(rig.bridge->failures(), expectedFailures);
    }
}

TEST(LogicBridge, WhatTheChangeCallbackRaisesStaysInsideTheBlock) {
    const Organ organ = smallOrgan();
    const std::string logic = demo::makeOrganLogicJson(organ);
    BridgeRig rig(organ, &logic);
    setChannels(rig);
    // Its message is static: a std::runtime_error's would be freed inside the block's section.
    struct LinkDown : std::exception {
        const char* what() const noexcept override { return "designer link down"; }
    };
    // The callback runs while the bridge is inside its own step. The exception must end there, as
    // a false result, one counted failure and a log line with its text, and not reach the caller.
    rig.runtime->setChangeCallback([](const RuntimeChange&) { throw LinkDown(); });
    rig.setSwitch("gt.8", true);
    EXPECT_FALSE(rig.bridge->advance());
    EXPECT_EQ(rig.bridge->failures(), 1u);
    std::vector<std::string> lines;
    rig.log.drain([&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(lines, std::vector<std::string>{"Logic step failed: designer link down"});
}

// A live designer command reports whatever digital path it switches to an active crescendo, a
// key as much as a stop, so that the crescendo knows every member another source changed.
TEST(LogicBridge, LiveCommandsReportEveryDigitalPathToTheCrescendo) {
    const Organ organ = smallOrgan();
    const std::string logic = demo::makeOrganLogicJson(organ);
    RecordingHooks hooks;
    BridgeContext extra;
    extra.hooks = &hooks;
    BridgeRig rig(organ, &logic, extra);
    setChannels(rig);
    hooks.active = true;
    // Takes the first manual of the organ, here manual 1 with lowest key 36, so the path is
    // manual_1_key_36.down.
    const auto& [manualId, manual] = *organ.manuals.begin();
    const std::string key =
        "manual_" + std::to_string(manualId) + "_key_" + std::to_string(std::max(manual.lowKey, 36)) + ".down";
    EXPECT_TRUE(rig.bridge->applyLiveCommand(key, false, 1.0));
    EXPECT_TRUE(rig.bridge->applyLiveCommand("stop_gt_8.selected", false, 1.0));
    EXPECT_TRUE(rig.bridge->applyLiveCommand(key, false, 0.0));
    // The whole list is compared, so a live command must call no other hook: it neither processes
    // the crescendo nor refreshes the tremulants or pistons itself.
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{"on " + key, "on stop_gt_8.selected", "off " + key}));
    // Nothing is reported while the crescendo is off.
    hooks.calls.clear();
    hooks.active = false;
    EXPECT_TRUE(rig.bridge->applyLiveCommand(key, false, 1.0));
    EXPECT_TRUE(hooks.calls.empty());
}

}  // namespace
}  // namespace sonnarius::logic
