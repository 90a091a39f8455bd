/*
 * Feeds timed scripts of stop, coupler, key and transpose events to sntool's route command and
 * compares the pipe starts and releases it prints. The same script runs once on the organ project
 * alone and once with a logic.json made for that organ, and both runs must print the same text. A
 * small handwritten organ gives output that can be checked by hand, a generated demo organ covers
 * more stops and manuals, and a table of bad inputs fixes the wording of the refusals. Files go
 * into a temporary folder, and the organ has to be there before its logic is generated.
 */
#include <gtest/gtest.h>

#include "tests/tools/sntool_runner.h"

#include <array>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "player/organ/organ_project.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/demo/demo_organs.h"
#include "tools/demo/demo_organ.h"
#include "tools/demo/organ_logic.h"

using namespace sonnarius::organ;

using namespace sonnarius;

namespace {

using sonnarius::fixtures::sntool;
using RunResult = sonnarius::fixtures::ToolRun;

// Two manuals, one rank with three recorded pipes, a stop and two couplers.
const char* const kRouteOrgan = R"({"format": "sonnarius-organ-project", "schemaVersion": 1,
 "organ": {"name": "t", "perspectives": [{"id": "p1", "folder": "Close"}]},
 "manuals": [{"id": 1, "lowKey": 36, "highKey": 96, "name": "Great"},
             {"id": 2, "lowKey": 36, "highKey": 96, "name": "Swell"}],
 "ranks": [{"id": 10, "name": "P8", "baseHarm": 8, "lowNote": 36, "highNote": 96, "pipes": [
    {"note": 60, "layers": {"Main": {"files": {"p1": "a.wav"}}}},
    {"note": 62, "layers": {"Main": {"files": {"p1": "a.wav"}}}},
    {"note": 72, "layers": {"Main": {"files": {"p1": "a.wav"}}}}]}],
 "stops": [{"id": "p8", "name": "P8", "manualId": 1,
            "mappings": [{"rankId": 10, "lowKey": 36, "highKey": 96, "offset": 0}]}],
 "couplers": [{"id": "sg", "name": "S-G", "inputManualId": 2, "outputManualId": 1, "offset": 0},
              {"id": "sg4", "name": "S-G 4", "inputManualId": 2, "outputManualId": 1, "offset": 12}]})";

// The comment line and the blank line are part of the input: route has to skip both without an
// output line.
const char* const kEvents = R"(# draw, couple, transpose while held, release everything
100 stop p8 on
200 key 1 60 on
300 coupler sg4 on

400 key 2 60 on
500 transpose 2
600 key 1 60 off
650 key 1 60 on
700 key 2 60 off
800 key 1 60 off
900 stop p8 off
)";

TEST(SntoolRoute, SameCallsWithAndWithoutLogic) {
    fixtures::TempFolder tmp;
    fixtures::writeWholeFile(tmp / "organ.json", kRouteOrgan);
    // The logic is derived from the organ.json just written, so the two runs below describe one
    // organ and can differ only in how they route.
    fixtures::writeWholeFile(tmp / "logic.json",
                             demo::makeOrganLogicJson(loadOrganProject((tmp / "organ.json").string())));
    fixtures::writeWholeFile(tmp / "events.txt", kEvents);
    // Key 60 on manual 1 starts note 60; key 60 on manual 2 reaches manual 1 through sg4 as 60 +
    // 12 = 72. The transposition at 500 prints nothing and leaves held notes alone, so the key-off
    // at 600 still releases 60. Pressed again at 650, the same key gives 60 + 2 = 62, and 800
    // releases 62. The stop goes off at 900 with nothing sounding, so no line follows.
    const std::string expected =
        "200 start 10 60\n400 start 10 72\n600 release 10 60\n650 start 10 62\n700 release 10 72\n"
        "800 release 10 62\n";
    const std::string organ = (tmp / "organ.json").string(), events = (tmp / "events.txt").string();
    const RunResult direct = sntool({"route", organ, "--events", events});
    EXPECT_EQ(direct.exitCode, 0);
    EXPECT_EQ(direct.out, expected);
    const RunResult logic = sntool({"route", organ, "--logic", (tmp / "logic.json").string(), "--events", events});
    EXPECT_EQ(logic.exitCode, 0);
    EXPECT_EQ(logic.out, expected);
}

TEST(SntoolRoute, FailuresTable) {
    fixtures::TempFolder tmp;
    fixtures::writeWholeFile(tmp / "organ.json", kRouteOrgan);
    // Well-formed JSON with the right format name, so that the schemaVersion of 2 is what gets it
    // refused.
    fixtures::writeWholeFile(tmp / "bad-logic.json",
                             R"({"format": "sonnarius-organ-logic", "schemaVersion": 2, "entities": []})");
    // One failing run: the text of the events file, the name of a logic file in the temporary
    // folder (empty for a run without --logic) and the complete output expected.
    struct Row {
        std::string events;
        std::string logic;
        std::string message;
    };
    // Each refusal names the file and the line, and shows what it found escaped.
    const std::string events = (tmp / "events.txt").string();
    const Row rows[] = {
        {"1 stop nope on\n", "", events + ":1: Unknown stop: \"nope\"\n"},
        {"1 coupler p8 on\n", "", events + ":1: Unknown coupler: \"p8\"\n"},
        {"# fine\n1 key 9 60 on\n", "", events + ":2: unknown manual 9\n"},
        {"1 key 1 60 maybe\n", "", events + ":1: expected key <manualId> <note> on|off\n"},
        {"x key 1 60 on\n", "", events + ":1: expected <time_us> <kind> ...\n"},
        {"1 transpose up\n", "", events + ":1: expected transpose <semitones>\n"},
        {"1 pedal 3 on\n", "", events + ":1: unknown event \"pedal\"\n"},
        {"1 stop p8\x1b[2J on\n", "", events + ":1: Unknown stop: \"p8\\u001b[2J\"\n"},
        {std::string("1 stop p8 on\n1 stop\0 p8 on\n", 27), "",
         "Cannot open events file: " + events + " holds a NUL byte on line 2 (\"1 stop\\u0000 p8 on\"): a text "
         "document has none\n"},
        {"1 stop p8 on\n", "bad-logic.json",
         (tmp / "bad-logic.json").string() +
             ": logic.json cannot be compiled: Unsupported logic schemaVersion (this player reads 1)\n"},
        {"1 stop p8 on\n", "missing.json",
         "Cannot open logicjson file: " + (tmp / "missing.json").string() + " does not exist\n"},
    };
    // Every row overwrites the same events.txt, so the path already built into the messages stays
    // right. The whole output is compared, which also rules out routed lines printed before the
    // refusal.
    for (const Row& row : rows) {
        fixtures::writeWholeFile(tmp / "events.txt", row.events);
        std::vector<std::string> args = {"route", (tmp / "organ.json").string()};
        if (!row.logic.empty()) args.insert(args.end(), {"--logic", (tmp / row.logic).string()});
        args.insert(args.end(), {"--events", (tmp / "events.txt").string()});
        const RunResult r = sntool(args, true);
        EXPECT_EQ(r.exitCode, 1) << row.events;
        EXPECT_EQ(r.out, row.message) << row.events;
    }
    EXPECT_EQ(sntool({"route", (tmp / "organ.json").string()}).exitCode, 2);  // --events is required
}

}  // namespace

namespace {

TEST(SntoolRoute, DemoOrganPlaysTheSameWithAndWithoutItsLogic) {
    fixtures::TempFolder tmp;
    demo::DemoOrganOptions options;
    options.perspectives = 1;
    // One recording per semitone, so that keys shifted by the transpositions below still meet a
    // recorded pipe.
    options.noteStep = 1;
    options.mainSeconds = 0.02;
    options.releaseSeconds = 0.01;
    options.releaseDecaySeconds = 0;  // short and dry
    // Also provides the logic.json that the second run reads.
    sonnarius::fixtures::writeDemoOrgan(tmp.path(), options);
    // Built from the same options as the written organ, so the ids in the script exist there.
    const demo::DemoOrganPlan plan = demo::makeDemoOrganPlan(options);
    // Draw every stop, couple every manual, hold keys across a transposition, release all.
    std::ostringstream script;
    // Grows by 10 before each event is written, so the first event is at 10 and the times strictly
    // rise.
    std::uint64_t t = 0;
    for (const auto& stop : plan.stops) script << (t += 10) << " stop " << stop.id << " on\n";
    for (const auto& coupler : plan.couplers) script << (t += 10) << " coupler " << coupler.id << " on\n";
    for (const auto& manual : plan.manuals)
        script << (t += 10) << " key " << manual.id << " " << manual.lowKey + 12 << " on\n";
    script << (t += 10) << " transpose 3\n";
    // A second set of keys, pressed under transpose 3: with a lowKey of 36, key 55 is asked to
    // sound as 58.
    for (const auto& manual : plan.manuals)
        script << (t += 10) << " key " << manual.id << " " << manual.lowKey + 19 << " on\n";
    script << (t += 10) << " transpose -2\n";
    // These keys went down untransposed and come up under -2; their releases must name the pipes
    // they started, not the ones the keys would reach now.
    for (const auto& manual : plan.manuals)
        script << (t += 10) << " key " << manual.id << " " << manual.lowKey + 12 << " off\n";
    // The couplers go off while the second set of keys is still held, so coupled notes have to end
    // either here or at the key-offs that follow.
    for (const auto& coupler : plan.couplers) script << (t += 10) << " coupler " << coupler.id << " off\n";
    for (const auto& manual : plan.manuals)
        script << (t += 10) << " key " << manual.id << " " << manual.lowKey + 19 << " off\n";
    for (const auto& stop : plan.stops) script << (t += 10) << " stop " << stop.id << " off\n";
    fixtures::writeWholeFile(tmp / "events.txt", script.str());

    const std::string organ = (tmp / "organ.json").string(), events = (tmp / "events.txt").string();
    const RunResult direct = sntool({"route", organ, "--events", events});
    const RunResult logic = sntool({"route", organ, "--logic", (tmp / "logic.json").string(), "--events", events});
    ASSERT_EQ(direct.exitCode, 0);
    ASSERT_EQ(logic.exitCode, 0);
    EXPECT_EQ(logic.out, direct.out);
    // Something sounded, and every start has its release.
    std::map<std::string, int> held;
    std::istringstream lines(direct.out);
    std::string time, what, rank, note;
    int starts = 0;
    while (lines >> time >> what >> rank >> note) {
        // Counts a start as +1 and any other word as -1 per rank and note, so a pipe started and
        // released once returns to 0.
        held[rank + " " + note] += what == "start" ? 1 : -1;
        starts += what == "start";
    }
    // Two empty outputs would pass the comparison and the balance check below; this rules them
    // out.
    EXPECT_GT(starts, 0);
    for (const auto& [pipe, count] : held) EXPECT_EQ(count, 0) << pipe;
}

}  // namespace
