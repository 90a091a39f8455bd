// How the executor starts the host: plan, argument vector and environment per output kind, the
// start logs and message-box file it watches, and "ready.txt".
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher/procedure/host_launch.h"
#include "tests/support/common/temp_folder.h"

namespace sonnarius::procedure {
namespace {

// Checks the host launch code against fixed inputs without starting a host. The sample start and
// plan feed the plan, argument and environment checks, so the literals expected there follow from
// these fields: runFolder comes back as "out=", keyHex as an environment entry. The mode is left
// at its default, which the plan text shows as allram; streaming tests set it themselves. The
// remaining checks hand over what a host would leave behind, as strings or as files in a temporary
// folder, and compare the words read from it.
HostStart sampleStart() {
    HostStart s;
    s.workFolder = "/t/w";
    s.runFolder = "/t/w/run1";
    s.planFile = "/t/w/plan1.txt";
    s.organJson = "/t/w/organ/organ.json";
    s.logicJson = "/t/w/organ/logic.json";
    s.container = "/t/w/SonnariusPerfTest.snorg";
    // 10 GiB, or 10,737,418,240 bytes, does not fit 32 bits, hence the ull. The streambudget=1843
    // expected further down rests on this size.
    s.containerBytes = 10ull << 30;
    s.keyHex = std::string(64, 'a');
    return s;
}

TestPlan samplePlan() {
    TestPlan p;
    // The plan text lists both counts, while the argument vector takes only the first, as
    // workers=2.
    p.workerCounts = {2, 4};
    p.frames = 256;
    p.doubledFrames = 512;
    p.poolSlots = 4096;
    return p;
}

TEST(HostLaunch, PlanHasTheFixedLinesAndOnlyTheAskedSwitches) {
    EngineSettings settings;
    settings.midiFile = "/t/w/load.mid";
    HostStart start = sampleStart();
    // The whole text is compared, so a new, missing or reordered line fails here. frames and
    // doubledFrames become the one line buffers=256,512; poolSlots has no line and shows up only
    // among the arguments.
    EXPECT_EQ(hostPlanText(start, samplePlan(), settings),
              "mode=allram\nmidi=/t/w/load.mid\nout=/t/w/run1\nworkers=2,4\nbuffers=256,512\ncontrol=1\nruns=1\n"
              "trace_callbacks=0\nsettle_seconds=2\npause_seconds=0.5\nmin_drain_seconds=0.3\nmax_drain_seconds=20\n");
    // The three switches act in two ways: trace_callbacks is a fixed line that turns from 0 to 1,
    // while the other two add a line only when set.
    settings.noAbort = settings.profileNoteStart = settings.traceCallbacks = true;
    start.mode = kModeStreaming;
    TestPlan empty = samplePlan();
    empty.workerCounts.clear();
    const std::string text = hostPlanText(start, empty, settings);
    EXPECT_NE(text.find("mode=streaming\n"), std::string::npos);
    // The newline on either side pins the whole line: without worker counts the key stays, with an
    // empty value.
    EXPECT_NE(text.find("\nworkers=\n"), std::string::npos);
    EXPECT_NE(text.find("trace_callbacks=1\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("max_drain_seconds=20\nno_abort=1\nprofile_note_start=1\n"));
}

// Ends every element with a bar, so the element boundaries can be compared: a blank inside an
// argument stays between two bars, and an empty argument would show as "||".
std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += a + "|";
    return out;
}

TEST(HostLaunch, ArgumentsPerOutputKindWithoutTheKey) {
    struct Case {
        const char* api;
        const char* device;
        const char* expectedOutput;
    };
    const std::string common = "/t/w/SonnariusPerfHost|/t/w/organ|-1|";
    for (const Case c : {Case{"asio", "", "asiodriver=JACK|"},
                         Case{"wasapi", "hw:1", "audiodevice=hw:1|wasapimode=auto|audiolatency=20|"},
                         Case{"mme", "hw:2", "audiodevice=hw:2|audiolatency=20|"}}) {
        EngineSettings settings;
        settings.hostProgram = "/t/w/SonnariusPerfHost";
        settings.api = c.api;
        // Only the field that belongs to the output kind is filled; the empty device of the asio
        // row is never used.
        if (settings.api == "asio") settings.asioDriver = "JACK";
        else settings.audioDevice = c.device;
        const std::string args = joined(hostArguments(sampleStart(), samplePlan(), settings));
        // asioframes=256 is expected for all three kinds, not just asio. The kinds differ in the
        // api element and in the output elements before workers=2.
        EXPECT_EQ(args, common + c.api +
                            "|0|play|2|mainstream|organjson=/t/w/organ/organ.json|logicjson=/t/w/organ/logic.json|"
                            "container=/t/w/SonnariusPerfTest.snorg|sampleformat=wax|containershare=1|poolslots=4096|" +
                            c.expectedOutput + "workers=2|asioframes=256|residentsnc2=1|polymgr=1|polystages=121|pitchcents=4|");
        // The key travels in the environment instead, as SONNARIUS_SAMPLE_KEY.
        EXPECT_EQ(args.find(std::string(64, 'a')), std::string::npos) << "the key stays off the command line";
    }
}

TEST(HostLaunch, StreamingArgumentsCarryTheBudgetAndExtrasBecomeElements) {
    EngineSettings settings;
    settings.hostProgram = "h";
    // Extras are split at blanks and nothing else: the double blank gives no empty element, and
    // the shell syntax arrives as the three plain elements "$(rm", "-rf" and "x)".
    settings.extraArguments = "refstops=100  $(rm -rf x)";
    settings.pinWorkers = true;
    HostStart start = sampleStart();
    start.mode = kModeStreaming;
    const std::string args = joined(hostArguments(start, samplePlan(), settings));
    EXPECT_NE(args.find("|streamsnc2=1|headmain=80|headrel=60|streampinloops=1|streambudget=1843|polymgr=1|"),
              std::string::npos)
        << args;
    // The extras come last, after the launcher's own arguments, and in the order they were typed.
    EXPECT_TRUE(args.ends_with("|pinworkers=1|pitchcents=4|refstops=100|$(rm|-rf|x)|")) << args;
    // The budget does not grow in step with the container: ten times the size gives 1843 instead
    // of 1024, not 10,240.
    EXPECT_EQ(streamBudget(1ull << 30), 1024u);
    EXPECT_EQ(streamBudget(10ull << 30), 1843u);
}

TEST(HostLaunch, EnvironmentDropsOwnAndSettingsEntriesAndAddsThePrivateOnes) {
    const std::vector<std::string> inherited = {"PATH=/bin", "SONNARIUS_REFERENCE_LIVE=1", "Sonnarius_other=1",
                                                "appdata=/home/x", "APPDATA=/home/y", "XDG_CONFIG_HOME=/home/z",
                                                "SONNARIUS_SAMPLE_KEY=old"};
    const auto env = hostEnvironment(inherited, sampleStart());
    // Kept entries come first in their inherited order, then the private ones. Sonnarius_other
    // survives because the own prefix is matched by case, while appdata goes although only its
    // capital form is set anew. The old key must go too, or the name would stand there twice.
    const std::vector<std::string> expected = {"PATH=/bin",
                                               "Sonnarius_other=1",
                                               "APPDATA=/t/w/settings",
                                               "XDG_CONFIG_HOME=/t/w/settings",
                                               "SONNARIUS_REFERENCE_ROOT=/t/w",
                                               "SONNARIUS_REFERENCE_IXTAL=/t/w/plan1.txt",
                                               "SONNARIUS_REFERENCE_TECHNICAL=1",
                                               "SONNARIUS_SAMPLE_KEY=" + std::string(64, 'a')};
    EXPECT_EQ(env, expected);
}

ReadyReport readyOf(const std::string& text) {
    // No file is opened: the path only names the source in refusals.
    HostAnswer answer(text, "/w/run/ready.txt");
    return readReadyText(answer);
}

TEST(HostLaunch, ReadsReadyWithAndWithoutTheApiMessage) {
    // The message is split at semicolons, and the empty piece and the bare "x" are passed over.
    // Its frames=480 wins over the buffer line's 512.
    ReadyReport r = readyOf("ok=1\nbuffer=512\nmessage=api=wasapi-shared;frames=480;format=f32;;x;latency_ms=12\n");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.api, "wasapi-shared");
    EXPECT_EQ(r.frames, 480u);
    EXPECT_EQ(r.latencyMs, 12);
    // A message that does not have the api= form counts as asio, with no latency known.
    r = readyOf("ok=1\nbuffer=256\nmessage=JACK / 48000 Hz / 256 frames\n");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.api, "asio");
    EXPECT_EQ(r.frames, 256u);
    EXPECT_EQ(r.latencyMs, 0);
    EXPECT_EQ(readyOf("ok=0\n").error, "audio configuration failed: audio device");
    // The host's "Player" becomes "engine", as replaceHostWords does it.
    EXPECT_EQ(readyOf("ok=0\nmessage=Player busy\n").error, "audio configuration failed: engine busy");
}

// A value the launcher cannot take is refused by the file and the line it stands on, with what was
// found shown printable (it was "malformed frames in ready.txt: 'many'", its control bytes blanks).
TEST(HostLaunch, AReadyFileItCannotTakeIsRefusedByFileAndLine) {
    // Line numbers count the file's lines, also with CRLF ends. Numbers inside the message must be
    // whole and in range: "1" followed by an escape sequence is refused, though HostAnswer::number
    // would take the leading digits of a plain value, and 4294967295 is refused although it is all
    // digits.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ok=1\nmessage=api=jack;frames=many\n", "engine: /w/run/ready.txt:2: malformed frames \"many\""},
        {"workers=1\r\nok=1\r\nmessage=api=jack;latency_ms=4294967295\r\n",
         "engine: /w/run/ready.txt:3: malformed latency_ms \"4294967295\""},
        {"ok=1\nbuffer=256\nmessage=api=jack;frames=1\x1b[2J\n", "engine: /w/run/ready.txt:3: malformed frames \"1\\u001b[2J\""},
        {"ok=yes\n", "engine: /w/run/ready.txt:1: ok holds no number: \"yes\""},
        {"ok=1\nbuffer=\n", "engine: /w/run/ready.txt:2: buffer holds no number: \"\""},
    };
    for (const auto& [text, said] : cases) {
        const ReadyReport r = readyOf(text);
        // A refusal outweighs the file's own ok=1.
        EXPECT_FALSE(r.ok) << text;
        EXPECT_EQ(r.error, said) << text;
    }
}

TEST(HostLaunch, FindsTheFirstLoaderFailureInTheStartLogsOnly) {
    fixtures::TempFolder tmp;
    fixtures::writeWholeFile(tmp / "SonnariusStart_v140.log",
                             "1 ms | ok\r\n7 ms | SAMPLE ERROR: x\r\n9 ms | Loader stopped after sample error: a\tb\r\n");
    fixtures::writeWholeFile(tmp / "SonnariusStart_.txt", "Loader stopped: not a log\n");
    fixtures::writeWholeFile(tmp / "Other.log", "Loader stopped: not ours\n");
    EXPECT_EQ(listStartLogs(tmp.path()).size(), 1u);
    // The "Loader stopped" line is preferred to the SAMPLE ERROR line before it. The time stamp is
    // cut off, and the tab and the carriage return each become a blank, hence the one at the end.
    EXPECT_EQ(findStartLogError(tmp.path()), "Loader stopped after sample error: a b ");
    fixtures::writeWholeFile(tmp / "SonnariusStart_v140.log", "7 ms | SAMPLE ERROR: " + std::string(400, 'x') + "\n");
    // With no "Loader stopped" line the sample error is taken, and its more than 400 characters
    // are cut to 300.
    EXPECT_EQ(findStartLogError(tmp.path()).size(), 300u);
    fixtures::writeWholeFile(tmp / "SonnariusStart_v140.log", "1 ms | fine\n");
    // The two other files still lie in the folder, so the empty answer also shows that their words
    // are not picked up.
    EXPECT_EQ(findStartLogError(tmp.path()), "");
}

// Why the host could not answer a request it played, as it said it in its output: found by the
// request's seq alone (seq 1 is not seq 12), in the host's words.
TEST(HostLaunch, FindsWhyTheHostCouldNotAnswerARequest) {
    const std::string output =
        "ALSA lib seq_hw.c:466:(snd_seq_hw_open) open /dev/snd/seq failed\n"
        "load-test host: series file not written: cannot replace /w/run1/result-12.txt: system error 21 (Is a "
        "directory)\n"
        "load-test host: request seq 12 not answered: cannot replace /w/run1/result-12.txt: system error 21 (Is a "
        "directory)\n"
        "load-test host: request seq 3 not answered: cannot write\tM\xc3\xbcller\r\n";
    // Seq 1 begins and seq 2 ends the number 12, so a partial match of either would find the wrong
    // request. For seq 3 the two UTF-8 bytes of the umlaut become one blank each.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {12, "cannot replace /w/run1/result-12.txt: system error 21 (Is a directory)"},
        {3, "cannot write M  ller "},
        {1, ""},
        {2, ""},
    };
    for (const auto& [seq, why] : cases) EXPECT_EQ(findUnansweredRequest(output, seq), why) << seq;
}

TEST(HostLaunch, ReadsTheFirstMessageBoxTheHostNoted) {
    fixtures::TempFolder tmp;
    // A missing file means that no box was noted; it is not an error.
    EXPECT_EQ(findHostMessageBox(tmp.path()), "");
    fixtures::writeWholeFile(tmp / kHostMessageBoxFile, "\n  \nSonnarius: cannot open\r\nSecond: box\n");
    // The empty line and the line of blanks are skipped, and the second box is left out.
    EXPECT_EQ(findHostMessageBox(tmp.path()), "Sonnarius: cannot open ");
}

TEST(HostLaunch, RefusesPathsWithControlCharacters) {
    EXPECT_TRUE(planSafePath("/mnt/Data drive/ü"));
    // The plan is read line by line, so this path would add a mode line of its own.
    EXPECT_FALSE(planSafePath("/mnt/a\nmode=streaming"));
    // The length 4 keeps the NUL and the "b"; without it the string would end at "/a" and hold no
    // control character.
    EXPECT_FALSE(planSafePath(std::string("/a\0b", 4)));
}

}  // namespace
// The player's words for a run it answered as it ended: such a run is lost, not judged.
TEST(HostLaunch, ARunAnsweredAsTheHostEndedIsTold) {
    for (const char* ended : {"ended by signal 15 (Terminated)", "ended by an error: the audio server stopped",
                              "ended when the player was closed", "not played: ended by signal 2 (Interrupt)"})
        EXPECT_TRUE(saysHostEnded(ended)) << ended;
    // The words must stand at the start or right after "not played: ", so "extended by signal"
    // does not count. "ended by" alone is not enough either, since a quit request is no lost run.
    for (const char* judged : {"", "output_dropouts=2 at 0.3 s, stereo 40", "ended by a quit request",
                               "not played: audio configuration failed", "extended by signal"})
        EXPECT_FALSE(saysHostEnded(judged)) << judged;
}

}  // namespace sonnarius::procedure
