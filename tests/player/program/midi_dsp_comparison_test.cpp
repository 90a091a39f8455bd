/*
 * Checks how a MIDI DSP comparison builds the arguments of its two child runs and starts them in
 * turn, normal before full. Shell scripts written into a temporary folder stand in for the player
 * and append their arguments to a file named runs, which the tests read back. A recording prompter
 * catches the error texts, so outcomes are judged by return value, recorded runs and message. The
 * signal test needs its signal object in place before it sends SIGTERM to its own thread.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "platform/system_error.h"
#include "platform/termination_signals.h"
#include "player/program/midi_dsp_comparison.h"
#include "tests/support/common/temp_folder.h"

using namespace sonnarius::program;

namespace {

TEST(MidiDspComparison, ChildArgumentsDropTheCompareWordRenameRecordingsAndEndWithTheMode) {
    struct Case {
        std::vector<std::string> parent;
        std::string mode;
        std::vector<std::string> child;
    };
    // The mode goes before the extension of the file name: /tmp/a.b/take.wav becomes
    // /tmp/a.b/take_full.wav, while in dir.x/take the dot belongs to the folder and the suffix
    // goes at the end. An earlier mididsp=full stays in place, so that child gets the word twice.
    const std::vector<Case> cases = {
        {{"/opt/p", "root", "mididsp=compare", "record=D:\\out\\take.wav"},
         "normal",
         {"/opt/p", "root", "record=D:\\out\\take_normal.wav", "mididsp=normal"}},
        {{"/opt/p", "record=/tmp/a.b/take.wav", "mididsp=full", "mididsp=compare"},
         "full",
         {"/opt/p", "record=/tmp/a.b/take_full.wav", "mididsp=full", "mididsp=full"}},
        {{"p", "record=take"}, "full", {"p", "record=take_full", "mididsp=full"}},
        {{"p", "record=dir.x/take"}, "normal", {"p", "record=dir.x/take_normal", "mididsp=normal"}},
        {{"p", "organjson=with blank \"quoted\".json"},
         "normal",
         {"p", "organjson=with blank \"quoted\".json", "mididsp=normal"}},
    };
    for (const Case& c : cases) EXPECT_EQ(comparisonChildArguments(c.parent, c.mode), c.child) << c.parent[1];
}

struct RecordingPrompter : Prompter {
    // Just the second argument is kept, and warnings are dropped, so a warning alone fails no test
    // here.
    std::vector<std::string> errors;
    void error(std::string_view, std::string_view text) override { errors.emplace_back(text); }
    void warning(std::string_view, std::string_view) override {}
};

// A stand-in player: records its arguments, one run a line, and fails the "normal" run when told.
std::filesystem::path fakeChild(const sonnarius::fixtures::TempFolder& folder, int normalExit) {
    const auto script = folder / "fake-player";
    // The temporary stream closes at the end of this statement, before the script is started;
    // Linux refuses to execute a file still open for writing. $@ leaves out the program path, so a
    // recorded line begins with the first real argument.
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" >> '" << (folder / "runs").string() << "'\n"
                          << "case \"$*\" in *mididsp=normal*) exit " << normalExit << ";; esac\nexit 0\n";
    ::chmod(script.c_str(), 0700);
    return script;
}

std::string runs(const sonnarius::fixtures::TempFolder& folder) {
    // A missing file reads as an empty string, the same as no run recorded.
    std::ifstream in(folder / "runs");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(MidiDspComparison, RunsNormalThenFullAndStopsAfterAFailedRun) {
    const std::vector<std::string> args = {"player", "root", "mididsp=compare", "record=out/take.wav"};
    {
        sonnarius::fixtures::TempFolder folder;
        RecordingPrompter prompter;
        std::FILE* out = std::tmpfile();
        EXPECT_EQ(runMidiDspComparison(args, fakeChild(folder, 0), prompter, out), 0);
        EXPECT_EQ(runs(folder),
                  "root record=out/take_normal.wav mididsp=normal\n"
                  "root record=out/take_full.wav mididsp=full\n");
        EXPECT_TRUE(prompter.errors.empty());
        std::fclose(out);
    }
    {
        sonnarius::fixtures::TempFolder folder;
        RecordingPrompter prompter;
        // The child's exit code 3 shows up in the message alone; the comparison itself returns 1.
        EXPECT_EQ(runMidiDspComparison(args, fakeChild(folder, 3), prompter, stdout), 1);
        EXPECT_EQ(runs(folder), "root record=out/take_normal.wav mididsp=normal\n");  // full never started
        EXPECT_EQ(prompter.errors, std::vector<std::string>{"A MIDI DSP comparison run failed (exit code 3)"});
    }
    {
        sonnarius::fixtures::TempFolder folder;
        RecordingPrompter prompter;
        EXPECT_EQ(runMidiDspComparison(args, folder / "no-such-player", prompter, stdout), 1);
        ASSERT_EQ(prompter.errors.size(), 1u);
        EXPECT_EQ(prompter.errors[0], "Could not start MIDI DSP comparison: " + (folder / "no-such-player").string() +
                                          ": " + sonnarius::platform::systemErrorWords(ENOENT));
    }
}

// A signal to the comparing player reaches the run under way, which ends through its own
// shutdown, and the next run never starts. The parent used to wait for each run to end by itself,
// deaf to Ctrl-C (the runs have a process group of their own), then start the next.
TEST(MidiDspComparison, ASignalEndsTheRunUnderWayAndStartsNoOther) {
    sonnarius::fixtures::TempFolder folder;
    const auto script = folder / "fake-player";
    const std::string runsFile = (folder / "runs").string();
    // Plays until it is told to end.
    std::ofstream(script) << "#!/bin/sh\ntrap 'echo ended >> " << runsFile << "; exit 0' TERM\n"
                          << "echo \"$@\" >> '" << runsFile << "'\n"
                          << "while :; do sleep 1; done\n";
    ::chmod(script.c_str(), 0700);
    // Must exist before the signal is sent: with SIGTERM at its default action the next line would
    // end the test process.
    sonnarius::platform::TerminationSignals signals;
    ASSERT_EQ(::pthread_kill(::pthread_self(), SIGTERM), 0);
    RecordingPrompter prompter;
    const std::vector<std::string> args = {"player", "root", "mididsp=compare"};
    EXPECT_EQ(runMidiDspComparison(args, script, prompter, stdout), 1);
    // Looks for the full run alone instead of comparing the whole file, as the first script may be
    // stopped before it writes its line.
    EXPECT_EQ(runs(folder).find("mididsp=full"), std::string::npos) << runs(folder);
    EXPECT_EQ(prompter.errors,
              std::vector<std::string>{"MIDI DSP comparison cancelled: the program was asked to end during the "
                                       "mididsp=normal run; the full run did not start"});
    EXPECT_EQ(signals.wait(std::chrono::milliseconds(0)), SIGTERM);  // the program's own wait still reads it
}

}  // namespace
