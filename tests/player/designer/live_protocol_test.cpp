/*
 * Feeds text lines to the link's line handler and compares each reply with the exact text
 * expected, newline included, then looks at the records that accepted commands leave for the
 * engine. No socket or server takes part: a test fills a state, lets the handler work on it, and
 * plays the engine itself by taking records from the property, voicing and wind rings. An accepted
 * write is only queued, so the property table keeps its values until a consumer acts on the
 * record. Commands within one test share the rings, which is why the order of lines matters where
 * records are popped or a ring fills up.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include "player/designer/live_protocol.h"

namespace sonnarius::live {
namespace {

// Commands that name a sample set must repeat this text exactly, or they are answered "ERR
// sampleset-mismatch"; VHELLO and WHELLO send it back.
constexpr const char* kId = "set:demo";

// A small table with one property of every kind, the identity and fixed hash and time.
std::unique_ptr<LiveLinkState> fakeState() {
    auto state = std::make_unique<LiveLinkState>();
    state->setSampleSetId(kId);
    // The order of these calls is the order of the entries in a snapshot, so a change here must be
    // repeated in kEntries.
    state->addProperty("manual_1_key_60.down", false, LivePropertyMode::Input, 0.0);
    state->addProperty("stop_p8.selected", false, LivePropertyMode::Input, 1.0);
    state->addProperty("pipe_1_60.active", false, LivePropertyMode::Calculated, 0.0);
    state->addProperty("swell.position", true, LivePropertyMode::Input, 0.1);
    // NaN has no JSON form, so the snapshot shows this value as null.
    state->addProperty("swell.gain", true, LivePropertyMode::Calculated, std::nan(""));
    state->addProperty("memory.armed", false, LivePropertyMode::State, 0.0);
    // This is 18446744073709551615, far above 2^53, where doubles stop holding every integer. The
    // snapshot therefore carries the hash in quotes, and the largest value shows that no digit is
    // lost.
    state->setLogicHash(std::numeric_limits<std::uint64_t>::max());
    state->publishLogicTime(42);
    return state;
}

// The entries fakeState() should produce, without the envelope around them. The 0.1 of
// swell.position appears with 17 significant digits, and digital values appear as true or false.
const std::string kEntries = R"({"path":"manual_1_key_60.down","type":"digital","mode":"input","value":false},)"
                             R"({"path":"stop_p8.selected","type":"digital","mode":"input","value":true},)"
                             R"({"path":"pipe_1_60.active","type":"digital","mode":"calculated","value":false},)"
                             R"({"path":"swell.position","type":"analog","mode":"input","value":0.10000000000000001},)"
                             R"({"path":"swell.gain","type":"analog","mode":"calculated","value":null},)"
                             R"({"path":"memory.armed","type":"digital","mode":"state","value":false})";
// Built from kEntries at start-up, so it has to stay below it: globals of one source file are
// initialized in the order of their definitions.
const std::string kSnapshot =
    R"({"version":1,"hash":"18446744073709551615","timeUs":42,"properties":[)" + kEntries + "]}\n";

// Fifteen voicing values inside every range, the third perspective on its bounds.
const std::string kValues = "3 -6 0.5 4 -0.25 0 0 0 0 0 -90 96 -8 -96 8";

// The head holds the identity, rank, note and pitch, so voice("set:demo 1 60 -12.5") gives "VOICE
// set:demo 1 60 -12.5 3 -6 0.5" and so on. Neither part is checked, which lets tests build
// malformed lines too.
std::string voice(const std::string& head, const std::string& values = kValues) {
    return "VOICE " + head + " " + values;
}

// The line is given without its line ending, as the handler expects it, while the reply includes
// its final newline.
struct Row {
    std::string line;
    std::string reply;
};

// GoogleTest builds a new fixture for each test, so queued records and owed writes never pass from
// one test to the next.
class ProtocolTest : public ::testing::Test {
protected:
    // The reply starts with old text on purpose: a handler that appended to the string instead of
    // replacing it would fail every comparison.
    std::string answer(const std::string& line) {
        std::string reply = "left over";
        handler.answer(line, reply);
        return reply;
    }
    // Runs the rows in order on one state and goes on after a mismatch. Nothing is popped in
    // between, so a table must hold fewer accepted commands per ring than its capacity, or later
    // rows would get "ERR busy".
    void expectRows(const std::vector<Row>& rows) {
        for (const Row& row : rows) EXPECT_EQ(answer(row.line), row.reply) << "line: " << row.line;
    }

    // Must be declared before the handler, which is initialized from it; members are built in the
    // order of declaration and destroyed in reverse.
    std::unique_ptr<LiveLinkState> state = fakeState();
    LiveLineHandler handler{*state};
};

// Command words match exactly, including case and surrounding blanks. GSNAP answers in the order
// asked, skips unknown paths and repeats a path asked twice, whereas for WSTAT a blank after the
// identity counts as part of it and causes a mismatch.
TEST_F(ProtocolTest, SnapshotsAndGreetings) {
    const std::string empty = "{\"version\":1,\"properties\":[]}\n";
    expectRows({
        {"HELLO", kSnapshot},
        {"SNAP", kSnapshot},
        {"snap", "ERR unknown-command\n"},
        {" SNAP", "ERR unknown-command\n"},
        {"SNAP ", "ERR unknown-command\n"},
        {"SNAP\r", "ERR unknown-command\n"},  // the server removes the carriage return before this
        {"", "ERR unknown-command\n"},
        {"GSNAP", empty},
        {"GSNAP ", empty},
        {"GSNAP    ", empty},
        {"GSNAPSHOT", "ERR unknown-command\n"},
        {"GSNAP swell.position nothing.here stop_p8.selected\tswell.position",
         R"({"version":1,"properties":[{"path":"swell.position","type":"analog","mode":"input","value":)"
         R"(0.10000000000000001},{"path":"stop_p8.selected","type":"digital","mode":"input","value":true},)"
         R"({"path":"swell.position","type":"analog","mode":"input","value":0.10000000000000001}]})"
         "\n"},
        {"GSNAP nothing.here", empty},
        {"VHELLO", "VOICE1 set:demo\n"},
        {"WHELLO", "WIND1 set:demo\n"},
        {"VHELLO ", "ERR unknown-command\n"},
        {"WSTAT set:demo", "{\"version\":1,\"reservoir\":100,\"flow\":0,\"ranks\":[]}\n"},
        {"WSTAT set:demo ", "ERR sampleset-mismatch\n"},
        {"WSTAT other", "ERR sampleset-mismatch\n"},
        {"WSTAT", "ERR unknown-command\n"},
        {"HELLO again", "ERR unknown-command\n"},
    });
}

// Unknown paths count towards the limit although they add nothing to the reply: 63 unknown ones
// and one known make 64 and pass.
TEST_F(ProtocolTest, GuiSnapshotTakesAtMost64Paths) {
    std::string line = "GSNAP";
    for (int i = 0; i < 63; ++i) line += " nothing.here";
    line += " stop_p8.selected";
    EXPECT_EQ(answer(line),
              R"({"version":1,"properties":[{"path":"stop_p8.selected","type":"digital","mode":"input","value":true}]})"
              "\n");
    // The 65th path turns the whole request into an error, rather than a reply cut off at 64.
    EXPECT_EQ(answer(line + " nothing.here"), "ERR too-many-gui-properties\n");
}

// The checks run from the form of the line to the property, then to the number, and last to the
// digital rule. So "SET nothing.here" is a syntax error before the path is looked up, and 0.5 for
// a stop parses as a number before it is refused as neither 0 nor 1. The path ends at the first
// space; all that follows is value text.
TEST_F(ProtocolTest, SetChecksInTheirOrder) {
    expectRows({
        {"SET stop_p8.selected 1", "OK\n"},
        {"SET stop_p8.selected 1.0", "OK\n"},
        {"SET stop_p8.selected 0", "OK\n"},
        {"SET stop_p8.selected -0", "OK\n"},
        {"SET stop_p8.selected 0.5", "ERR digital-requires-0-or-1\n"},
        {"SET stop_p8.selected 2", "ERR digital-requires-0-or-1\n"},
        {"SET stop_p8.selected", "ERR syntax\n"},
        {"SET ", "ERR syntax\n"},
        {"SET stop_p8.selected 1 ", "ERR invalid-value\n"},
        {"SET stop_p8.selected  1", "OK\n"},  // the value text " 1" may begin with white space
        {"SET stop_p8.selected ", "ERR invalid-value\n"},
        {"SET swell.position -0.25", "OK\n"},
        {"SET swell.position +2e3", "OK\n"},
        {"SET swell.position 1e-310", "OK\n"},  // a subnormal is finite
        {"SET swell.position 1e400", "ERR invalid-value\n"},
        {"SET swell.position nan", "ERR invalid-value\n"},
        {"SET swell.position inf", "ERR invalid-value\n"},
        {"SET swell.position 1,5", "ERR invalid-value\n"},
        {"SET swell.position 1 2", "ERR invalid-value\n"},
        {"SET nothing.here 1", "ERR unknown-property\n"},
        {"SET nothing.here", "ERR syntax\n"},
        {"SET  1", "ERR unknown-property\n"},  // an empty path
        {"SET pipe_1_60.active 1", "ERR calculated-property\n"},
        {"SET swell.gain abc", "ERR calculated-property\n"},  // found and calculated before the value
        {"SET memory.armed 1", "OK\n"},                       // a state is written like an input
        {"SETTLE a 1", "ERR unknown-command\n"},
        {"set stop_p8.selected 1", "ERR unknown-command\n"},
    });
}

// The fifteen values are three groups of five in the field order of LivePerspectiveVoicing, and
// the refused rows step just outside a bound at different positions. For example, -96.5 stands
// seventh, which is the second field of the second group, its tone gain. The rank 2147483648 is
// 2^31, one more than a signed 32-bit integer holds.
TEST_F(ProtocolTest, VoicingCommands) {
    expectRows({
        {voice("set:demo 1 60 -12.5"), "OK\n"},
        {voice("set:demo 1 127 1200"), "OK\n"},
        {voice("set:demo 0 0 -1200"), "OK\n"},
        {voice("other 1 60 abc", "x"), "ERR sampleset-mismatch\n"},  // before any number is checked
        {"VOICE ", "ERR sampleset-mismatch\n"},
        {"VOICE set:demo", "ERR invalid-voicing\n"},
        {"VOICE", "ERR unknown-command\n"},
        {voice("set:demo 1 60 1200.5"), "ERR invalid-voicing\n"},
        {voice("set:demo 1 60 nan"), "ERR invalid-voicing\n"},
        {voice("set:demo 1 -1 0"), "ERR invalid-voicing\n"},
        {voice("set:demo 1 128 0"), "ERR invalid-voicing\n"},
        {voice("set:demo -1 60 0"), "ERR invalid-voicing\n"},
        {voice("set:demo 2147483648 60 0"), "ERR invalid-voicing\n"},
        {voice("set:demo 1.5 60 0"), "ERR invalid-voicing\n"},
        {voice("set:demo 1 60 0", kValues + " 0"), "ERR invalid-voicing\n"},  // a sixteenth value
        {voice("set:demo 1 60 0", "3 -6 0.5 4 -0.25 0 0 0 0 0 -90 96 -8 -96"), "ERR invalid-voicing\n"},
        {voice("set:demo 1 60 0", "3 -6 0.5 4 -0.25 0 0 0 0 0 -90 96 -8 -96 12abc"), "ERR invalid-voicing\n"},
        {voice("set:demo 1 60 0", "3 -6 0.5 4 -0.25 0 0 0 0 0 -90 96 -8 -96 1,5"), "ERR invalid-voicing\n"},
        {voice("set:demo 1 60 0", "90.5 0 0 0 0 0 0 0 0 0 0 0 0 0 0"), "ERR invalid-voicing\n"},
        {voice("set:demo 1 60 0", "0 0 0 0 0 0 -96.5 0 0 0 0 0 0 0 0"), "ERR invalid-voicing\n"},
        {voice("set:demo 1 60 0", "0 0 0 0 0 0 0 8.5 0 0 0 0 0 0 0"), "ERR invalid-voicing\n"},
        {voice("set:demo 1 60 0", "0 0 0 0 0 0 0 0 0 0 0 0 0 97 0"), "ERR invalid-voicing\n"},
        {voice("set:demo 1 60 0", "0 0 0 0 0 0 0 0 0 0 0 0 0 0 -8.01"), "ERR invalid-voicing\n"},
        {voice("set:demo 1 60 0", "1e400 0 0 0 0 0 0 0 0 0 0 0 0 0 0"), "ERR invalid-voicing\n"},
        {"VRESET set:demo", "OK\n"},
        {"VRESET set:demo ", "ERR sampleset-mismatch\n"},
        {"VRESET  set:demo", "ERR sampleset-mismatch\n"},
        {"VRESET", "ERR unknown-command\n"},
    });
}

// Accepted rows sit on the bounds and refused ones lie just beyond: the first WRES number may be
// 0.05 but not 0.04, the second 95 but not 95.5. "WRES other 0.04" is short of arguments and out
// of range as well, yet reports the mismatch, because the identity is compared first.
TEST_F(ProtocolTest, WindCommands) {
    expectRows({
        {"WRES set:demo 0.5 10 2000", "OK\n"},
        {"WRES set:demo 0.05 0 1", "OK\n"},
        {"WRES set:demo 20 95 100000", "OK\n"},
        {"WRES set:demo 0.04 10 2000", "ERR invalid-wind\n"},
        {"WRES set:demo 0.5 95.5 2000", "ERR invalid-wind\n"},
        {"WRES set:demo 0.5 10 0.5", "ERR invalid-wind\n"},
        {"WRES set:demo 0.5 10 100001", "ERR invalid-wind\n"},
        {"WRES set:demo 0.5 10", "ERR invalid-wind\n"},
        {"WRES set:demo 0.5 10 2000 1", "ERR invalid-wind\n"},
        {"WRES other 0.04", "ERR sampleset-mismatch\n"},
        {"WRES", "ERR unknown-command\n"},
        {"WCHE set:demo 3 10 50", "OK\n"},
        {"WCHE set:demo 0 50 100", "OK\n"},
        {"WCHE set:demo -1 10 50", "ERR invalid-wind\n"},
        {"WCHE set:demo 3 50.5 0", "ERR invalid-wind\n"},
        {"WCHE set:demo 3 0 100.5", "ERR invalid-wind\n"},
        {"WCHE set:demo 3 -0.5 0", "ERR invalid-wind\n"},
        {"WRNK set:demo 3 1 -30 0 12", "OK\n"},
        {"WRNK set:demo 3 20 30 -12 -12", "OK\n"},
        {"WRNK set:demo -2 1 0 0 0", "ERR invalid-wind\n"},
        {"WRNK set:demo 3 20.5 0 0 0", "ERR invalid-wind\n"},
        {"WRNK set:demo 3 -0.1 0 0 0", "ERR invalid-wind\n"},
        {"WRNK set:demo 3 1 30.5 0 0", "ERR invalid-wind\n"},
        {"WRNK set:demo 3 1 0 -12.5 0", "ERR invalid-wind\n"},
        {"WRNK set:demo 3 1 0 0 12.5", "ERR invalid-wind\n"},
        {"WRNK set:demo 3 1 0 0 12abc", "ERR invalid-wind\n"},  // "abc" is a further argument
        {"WRNK set:demo 3x 1 0 0 0", "ERR invalid-wind\n"},
        {"WRNK set:demo 3 1 0 0", "ERR invalid-wind\n"},
        {"WRNK set:demo 2147483648 1 0 0 0", "ERR invalid-wind\n"},
        {"WRNK set:demo 3 1 nan 0 0", "ERR invalid-wind\n"},
        {"WRNKS set:demo 3 1 0 0 0", "ERR unknown-command\n"},
    });
}

// Each family of commands has its own ring, and records leave a ring in the order their lines were
// answered.
TEST_F(ProtocolTest, AcceptedCommandsReachTheirRingsAsRecords) {
    ASSERT_EQ(answer("SET swell.position 0.75"), "OK\n");
    ASSERT_EQ(answer("SET stop_p8.selected 0"), "OK\n");
    LiveSetCommand set;
    ASSERT_TRUE(state->propertyRing().pop(set));
    EXPECT_EQ(set.analog, 1);
    EXPECT_STREQ(set.path.data(), "swell.position");
    EXPECT_EQ(set.value, 0.75);
    ASSERT_TRUE(state->propertyRing().pop(set));
    EXPECT_EQ(set.analog, 0);
    EXPECT_STREQ(set.path.data(), "stop_p8.selected");
    EXPECT_EQ(set.value, 0.0);
    // Two writes were accepted, so a third pop must find nothing; this rules out a record queued
    // twice.
    EXPECT_FALSE(state->propertyRing().pop(set));

    ASSERT_EQ(answer(voice("set:demo 7 61 -12.5")), "OK\n");
    ASSERT_EQ(answer("VRESET set:demo"), "OK\n");
    LiveVoicingCommand voicing;
    ASSERT_TRUE(state->voicingRing().pop(voicing));
    EXPECT_EQ(voicing.rank, 7);
    EXPECT_EQ(voicing.note, 61u);
    EXPECT_EQ(voicing.pitchCents, -12.5);
    // The first five numbers of kValues, 3 -6 0.5 4 -0.25, fill this perspective.
    const LivePerspectiveVoicing& first = voicing.perspectives[0];
    EXPECT_EQ(first.perspectiveGainDb, 3);
    EXPECT_EQ(first.toneGainDb, -6);
    EXPECT_EQ(first.toneFreqOctaves, 0.5);
    EXPECT_EQ(first.presenceGainDb, 4);
    EXPECT_EQ(first.presenceFreqOctaves, -0.25);
    // The third group starts at the eleventh number: -90 96 -8 -96 8, of which the first and last
    // are checked here.
    EXPECT_EQ(voicing.perspectives[2].perspectiveGainDb, -90);
    EXPECT_EQ(voicing.perspectives[2].presenceFreqOctaves, 8);
    ASSERT_TRUE(state->voicingRing().pop(voicing));
    // VRESET travels through the voicing ring as a record with rank -1, a value VOICE itself
    // refuses, so it keeps its place among the voicings sent before and after it. The variable
    // still held rank 7, note 61 and -12.5 from the pop before, so these checks also show that
    // those were overwritten.
    EXPECT_EQ(voicing.rank, -1);
    EXPECT_EQ(voicing.note, 0u);
    EXPECT_EQ(voicing.pitchCents, 0);
    EXPECT_EQ(voicing.perspectives[1].toneGainDb, 0);

    ASSERT_EQ(answer("WRES set:demo 0.5 10 2000"), "OK\n");
    ASSERT_EQ(answer("WCHE set:demo 3 10 50"), "OK\n");
    ASSERT_EQ(answer("WRNK set:demo 4 1 -30 0.5 12"), "OK\n");
    LiveWindCommand wind;
    ASSERT_TRUE(state->windRing().pop(wind));
    // Reservoir, chest and rank settings share one ring, and the kind tells the consumer how to
    // read the id and the numbers.
    EXPECT_EQ(wind.kind, kLiveWindReservoir);
    // WRES carries no id and only three numbers, so the id is -1 and the fourth number is 0.
    EXPECT_EQ(wind.id, -1);
    EXPECT_EQ(wind.a, 0.5);
    EXPECT_EQ(wind.b, 10);
    EXPECT_EQ(wind.c, 2000);
    EXPECT_EQ(wind.d, 0);
    ASSERT_TRUE(state->windRing().pop(wind));
    EXPECT_EQ(wind.kind, kLiveWindChest);
    EXPECT_EQ(wind.id, 3);
    EXPECT_EQ(wind.a, 10);
    EXPECT_EQ(wind.b, 50);
    ASSERT_TRUE(state->windRing().pop(wind));
    EXPECT_EQ(wind.kind, kLiveWindRank);
    EXPECT_EQ(wind.id, 4);
    // The first number after the id was 1; -30, 0.5 and 12 follow it into b, c and d.
    EXPECT_EQ(wind.b, -30);
    EXPECT_EQ(wind.c, 0.5);
    EXPECT_EQ(wind.d, 12);
}

// The capacity is the number of records a ring really holds: that many lines get "OK" and the next
// one is refused. The property line writes an analog value on purpose, since a digital 0 would be
// kept as a release and answered "OK" even with the ring full.
TEST_F(ProtocolTest, FullRingsAnswerBusyUntilTheConsumerTakesOne) {
    struct Ring {
        std::string line;
        std::uint32_t capacity;
        // Takes one record and drops it, hiding the three record types behind one signature so
        // that a single loop can serve all rings.
        std::function<bool()> pop;
    };
    const std::vector<Ring> rings = {
        {"SET swell.position 1", LivePropertyRing::kCapacity,
         [&] {
             LiveSetCommand c;
             return state->propertyRing().pop(c);
         }},
        {"VRESET set:demo", LiveVoicingRing::kCapacity,
         [&] {
             LiveVoicingCommand c;
             return state->voicingRing().pop(c);
         }},
        {"WCHE set:demo 3 10 50", LiveWindRing::kCapacity,
         [&] {
             LiveWindCommand c;
             return state->windRing().pop(c);
         }},
    };
    for (const Ring& ring : rings) {
        for (std::uint32_t i = 0; i < ring.capacity; ++i) ASSERT_EQ(answer(ring.line), "OK\n") << ring.line << " " << i;
        // The reply names the command that was not taken.
        const std::string busy = "ERR busy " + ring.line + "\n";
        // Asked twice, because a refused command must leave the ring as it was and get the same
        // answer again.
        EXPECT_EQ(answer(ring.line), busy);
        EXPECT_EQ(answer(ring.line), busy);
        ASSERT_TRUE(ring.pop());
        EXPECT_EQ(answer(ring.line), "OK\n");
        EXPECT_EQ(answer(ring.line), busy);
    }
    // The loop ended with the wind ring full, and WRNK uses the same ring as WCHE. The double
    // space must come back unchanged, which shows that the reply repeats the raw line and not its
    // parsed arguments.
    EXPECT_EQ(answer("WRNK set:demo 3 1  2 3 4"), "ERR busy WRNK set:demo 3 1  2 3 4\n") << "the line as it came";
}

// A key's release that finds the property ring full is kept, answered "OK", and reaches the engine
// after every write the ring held before it; a later write of that key waits behind it as its
// latest value, so one key's writes keep their order, while other writes still meet the full
// ring. Before, the release was answered "ERR busy" and dropped, and the key stayed down.
TEST_F(ProtocolTest, AReleaseIsKeptWhenTheRingIsFullAndReachesTheEngineInOrder) {
    // Queues one write fewer than the capacity, leaving exactly one place for the key's press
    // below.
    for (std::uint32_t i = 0; i + 1 < LivePropertyRing::kCapacity; ++i) ASSERT_EQ(answer("SET swell.position 0.5"), "OK\n");
    ASSERT_EQ(answer("SET manual_1_key_60.down 1"), "OK\n");  // the ring's last place
    EXPECT_EQ(answer("SET manual_1_key_60.down 0"), "OK\n") << "a release is kept";
    EXPECT_EQ(answer("SET stop_p8.selected 1"), "ERR busy SET stop_p8.selected 1\n");
    EXPECT_EQ(answer("SET swell.position 0.25"), "ERR busy SET swell.position 0.25\n");
    EXPECT_EQ(answer("SET stop_p8.selected 0"), "OK\n") << "a stop pushed in is a release too";
    // One owed write for the key and one for the stop; the two refused lines left nothing behind.
    EXPECT_EQ(state->owedWrites(), 2u);

    // The engine takes one write: the key's earlier press is still in the ring, so the ring's
    // place freed goes to the next write, but the key's writes wait behind its release.
    LiveSetCommand command;
    // Taken with popPropertySet() and not from the ring directly, because this call also hands out
    // the owed writes when their turn comes.
    ASSERT_TRUE(state->popPropertySet(command));
    EXPECT_STREQ(command.path.data(), "swell.position");
    // The ring has a free place now, but a press put there could be overtaken by the owed release.
    // It replaces the owed value instead, and the next line sets that back to 0, so the engine
    // sees neither of these two as a write of its own.
    EXPECT_EQ(answer("SET manual_1_key_60.down 1"), "OK\n");
    EXPECT_EQ(answer("SET manual_1_key_60.down 0"), "OK\n");
    EXPECT_EQ(state->owedWrites(), 2u) << "still the same two";
    EXPECT_EQ(answer("SET swell.position 0.75"), "OK\n") << "the freed place";

    std::vector<std::string> taken;
    // Drains ring and owed writes together and leaves out the 0.5 writes that only served as
    // filling.
    while (state->popPropertySet(command)) {
        const std::string path = command.path.data();
        if (path == "swell.position" && command.value == 0.5) continue;
        // Scaled by 100 to compare whole numbers: 0.75 becomes "75" and 1 becomes "100". Both are
        // exact in binary, so the cast cuts nothing off.
        taken.push_back(path + "=" + std::to_string(static_cast<int>(command.value * 100)));
    }
    // The 0.75 comes last although it sat in the ring itself: it was queued after the releases
    // were kept, and they go out as soon as the writes queued before them are gone.
    EXPECT_EQ(taken, (std::vector<std::string>{"manual_1_key_60.down=100", "manual_1_key_60.down=0",
                                               "stop_p8.selected=0", "swell.position=75"}));
    EXPECT_EQ(state->owedWrites(), 0u);
    // With nothing owed, a write of this key has no reason to wait and takes the normal way again.
    EXPECT_EQ(answer("SET manual_1_key_60.down 1"), "OK\n") << "through the ring again";
    ASSERT_TRUE(state->popPropertySet(command));
    EXPECT_STREQ(command.path.data(), "manual_1_key_60.down");
    EXPECT_EQ(command.value, 1.0);
}

// Escaping applies to what is printed, while the length limit applies to SET alone; a path over
// the limit still appears in snapshots.
TEST(ProtocolPaths, PathBytesAreEscapedAndLongPathsCannotBeSet) {
    auto state = std::make_unique<LiveLinkState>();
    // 191 characters is the longest path SET accepts, and the next line makes one that is a single
    // character longer.
    const std::string longest(191, 'a');
    const std::string tooLong(192, 'b');
    state->addProperty("odd\t\"name\\\".x", true, LivePropertyMode::Input, 2.5);
    // Control bytes below 0x20 must be escaped in JSON, while 0x7f and the two UTF-8 bytes 0xc3
    // 0xa9 may stand as they are.
    state->addProperty(std::string("ctl\x01\x08\x0c\x7f\xc3\xa9.y"), false, LivePropertyMode::Input, 1.0);
    state->addProperty(longest, false, LivePropertyMode::Input, 0.0);
    state->addProperty(tooLong, false, LivePropertyMode::Input, 0.0);
    LiveLineHandler handler(*state);
    std::string reply;
    handler.answer("GSNAP odd\t\"name\\\".x", reply);  // a tab separates arguments: neither is found
    EXPECT_EQ(reply, "{\"version\":1,\"properties\":[]}\n");
    handler.answer("SNAP", reply);
    EXPECT_NE(reply.find(R"({"path":"odd\t\"name\\\".x","type":"analog","mode":"input","value":2.5})"),
              std::string::npos)
        << reply;
    EXPECT_NE(reply.find("{\"path\":\"ctl\\u0001\\u0008\\u000c\x7f\xc3\xa9.y\",\"type\":\"digital\","
                         "\"mode\":\"input\",\"value\":true}"),
              std::string::npos)
        << reply;
    handler.answer("SET " + longest + " 1", reply);
    EXPECT_EQ(reply, "OK\n");
    handler.answer("SET " + tooLong + " 1", reply);
    // The property is in the table, yet for SET it counts as unknown because its path is too long.
    EXPECT_EQ(reply, "ERR unknown-property\n");
    handler.answer("GSNAP " + tooLong, reply);  // reading is not limited
    EXPECT_NE(reply.find(tooLong), std::string::npos);
    LiveSetCommand command;
    ASSERT_TRUE(state->propertyRing().pop(command));
    // Reading the record's path as a C string gives back all 191 characters, so the terminator
    // fits behind the longest path.
    EXPECT_EQ(std::string(command.path.data()), longest);
}

// Seventeen significant digits are enough to read back the same double, which is why 0.1 prints as
// 0.10000000000000001. JSON has no infinity or NaN, so analog ones become null. Digital values
// follow a comparison with zero: -0.0 equals zero and is false, NaN does not and is true.
TEST(ProtocolNumbers, AnalogValuesAsPrintfG17AndDigitalAsTrueOrFalse) {
    struct Case {
        bool analog;
        double value;
        const char* text;
    };
    const Case cases[] = {
        {true, 0.1, "0.10000000000000001"},
        {true, 1.5, "1.5"},
        {true, -2.0, "-2"},
        {true, 0.0, "0"},
        {true, 1e21, "1e+21"},
        {true, 123456789012345678.0, "1.2345678901234568e+17"},
        {true, 5e-324, "4.9406564584124654e-324"},
        {true, std::numeric_limits<double>::infinity(), "null"},
        {true, -std::numeric_limits<double>::infinity(), "null"},
        {true, std::nan(""), "null"},
        {false, 1.0, "true"},
        {false, 0.0, "false"},
        {false, -0.0, "false"},
        {false, std::nan(""), "true"},
    };
    for (const Case& c : cases) {
        // A new state for each case, since all of them use the same path.
        auto state = std::make_unique<LiveLinkState>();
        state->addProperty("p.v", c.analog, LivePropertyMode::Input, c.value);
        LiveLineHandler handler(*state);
        std::string reply;
        handler.answer("GSNAP p.v", reply);
        const std::string type = c.analog ? "analog" : "digital";
        EXPECT_EQ(reply, "{\"version\":1,\"properties\":[{\"path\":\"p.v\",\"type\":\"" + type +
                             "\",\"mode\":\"input\",\"value\":" + c.text + "}]}\n");
    }
}

// The slot only decides where a rank is kept and in which order it is listed; the reported id is
// the second argument. Slots run from 0 to 63, and an id of 0 marks a slot as empty.
TEST(ProtocolWind, PublishedStatusIsRoundedStoredAndPrintedWithSixDigits) {
    auto state = std::make_unique<LiveLinkState>();
    state->setSampleSetId(kId);
    state->publishWindStatus(98.5f, 0.125f);
    state->publishRankWind(0, 12, 99.25f, 1.5f);
    state->publishRankWind(5, 0, 50.0f, 2.0f);  // no rank: not reported
    // The last valid slot, with numbers too long for six significant digits: 123456.78 is printed
    // as 123457 and 1234.567 as 1234.57.
    state->publishRankWind(63, 7, 123456.78f, 1234.567f);
    state->publishRankWind(64, 9, 1.0f, 1.0f);  // beyond the slots: ignored
    LiveLineHandler handler(*state);
    std::string reply;
    handler.answer("WSTAT set:demo", reply);
    EXPECT_EQ(reply,
              "{\"version\":1,\"reservoir\":98.5,\"flow\":0.125,\"ranks\":["
              "{\"id\":12,\"pressure\":99.25,\"flow\":1.5},{\"id\":7,\"pressure\":123457,\"flow\":1234.57}]}\n");

    struct Case {
        double scaled;
        std::int32_t stored;
    };
    // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. NaN becomes 0 and values
    // beyond the 32-bit range stop at its ends; the limit has to come before the conversion,
    // because casting an out-of-range double to an integer is undefined in C++.
    const Case cases[] = {{2.5, 3},
                          {-2.5, -3},
                          {2.4999, 2},
                          {-0.4, 0},
                          {std::nan(""), 0},
                          {1e12, std::numeric_limits<std::int32_t>::max()},
                          {-1e12, std::numeric_limits<std::int32_t>::min()},
                          {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::max()}};
    for (const Case& c : cases) EXPECT_EQ(storedWindNumber(c.scaled), c.stored) << c.scaled;
}

// A comma-decimal locale in C and C++ changes nothing the link reads or writes.
TEST(ProtocolNumbers, ReadingAndWritingIgnoreTheProcessLocale) {
    // A null argument only asks for the current name. It is copied because a later setlocale()
    // call may overwrite the text behind the returned pointer.
    const std::string savedC = std::setlocale(LC_NUMERIC, nullptr);
    // Tested through the C library first, because constructing std::locale with an unknown name
    // throws. A failed setlocale() changes nothing, so skipping here leaves nothing to restore.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    const std::locale savedCpp = std::locale::global(std::locale("de_DE.UTF-8"));
    auto state = fakeState();
    LiveLineHandler handler(*state);
    std::string reply;
    // From here to the restoring lines the checks are EXPECT and not ASSERT: an early return would
    // leave the comma locale in force for the tests that follow.
    handler.answer("SET swell.position 0.5", reply);
    EXPECT_EQ(reply, "OK\n");
    handler.answer("SET swell.position 0,5", reply);
    EXPECT_EQ(reply, "ERR invalid-value\n");
    handler.answer(voice("set:demo 1 60 -12.5"), reply);
    EXPECT_EQ(reply, "OK\n");
    handler.answer("WRES set:demo 0.5 10 2000", reply);
    EXPECT_EQ(reply, "OK\n");
    handler.answer("SNAP", reply);
    // The snapshot still shows 0.1 although 0.5 was accepted above, because the write waits in the
    // ring and no engine has taken it.
    EXPECT_EQ(reply, kSnapshot);
    state->publishWindStatus(98.5f, 0.125f);
    handler.answer("WSTAT set:demo", reply);
    EXPECT_EQ(reply, "{\"version\":1,\"reservoir\":98.5,\"flow\":0.125,\"ranks\":[]}\n");
    // The C++ locale goes first, since setting a named global locale also sets the C one; the
    // saved LC_NUMERIC then has the last word.
    std::locale::global(savedCpp);
    std::setlocale(LC_NUMERIC, savedC.c_str());
}

}  // namespace
}  // namespace sonnarius::live
