#include "player/program/player_entry.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/installed.h"
#include "platform/address_space.h"
#include "platform/output_failures.h"
#include "platform/standard_output.h"
#include "player/base/start_log.h"
#include "player/pages/stream_service.h"
#include "player/program/command_line.h"
#include "player/program/player_run.h"
#include "player/program/start_steps.h"

namespace sonnarius::program {

namespace {

constexpr int kAllocatorArenas = 4;

// The process's start log counts as an output of the run while it lives.
struct CountedStartLog {
    CountedStartLog() { base::processStartLog().countAsOutput(true); }
    ~CountedStartLog() { base::processStartLog().countAsOutput(false); }
    CountedStartLog(const CountedStartLog&) = delete;
    CountedStartLog& operator=(const CountedStartLog&) = delete;
};

// An output that could not be written, said when it fails where the launcher and the user look:
// the start log (unless it is the log that failed) and standard error.
void sayOutputFailure(const std::string& line) {
    base::startLogString("ERROR: " + line);
    std::fprintf(stderr, "%s\n", line.c_str());
}

// The last of every run that got past its command line; the exit code.
int finishRun(int code) {
    // What standard error could not take once the run was asked to end is left out, not waited
    // for (its reader had stopped): counted where the run's account is.
    if (const std::uint64_t dropped = platform::standardBytesNotWritten(2); dropped != 0)
        base::startLogString("standard error: " + std::to_string(dropped) +
                             " bytes not written (its reader took nothing once the run was asked to end)");
    // The run's last lines name every output it could not write (the start log among them), with why.
    const platform::OutputFailures* outputs = Installed<platform::OutputFailures>::find();
    if (outputs == nullptr) return code;
    for (const std::string& line : outputs->lines()) std::fprintf(stderr, "not written: %s\n", line.c_str());
    return outputs->exitCode(code);
}

// The start's steps in the order the start log shows them; the exit code.
int runSteps(std::span<const std::string> args, PlayerEnvironment& env) {
    // The player's threads share a few allocator heaps: one per thread would reserve 64 MiB of
    // address space each (over a GiB for the I/O and render threads), which a memory limit
    // (ulimit -v) counts in full. Nothing allocates on the audio path, so they seldom meet.
    platform::limitAllocatorArenas(kAllocatorArenas);
    snstream::setStreamDefaults();
    // The comparison runs the player twice as child processes and ends; nothing else of the
    // start happens here.
    if (asksForMidiDspComparison(args)) return compareMidiDsp(args, env);
    PlayerStart start(env);
    if (const StartEnd end = readPlayerCommandLine(args, start)) return *end;
    // The start log is one of the run's outputs: its failure is said at once and fails the run.
    const CountedStartLog counted;
    // A termination signal stops the start before its next step, whichever step it came in (a
    // probe whose library call it cut short, a box it ended): no step goes on for a run asked to
    // end, and the start says so rather than what the cut step found.
    using Step = StartEnd (*)(PlayerStart&);
    const Step steps[] = {
        mountSampleContainer,
        readOrganProject,
        checkStartLog,
        bindRunSettings,
        readLoadTestSeries,
        planSampleLoading,
        checkRunFiles,
        readRegistrationProfiles,
        probeAudioOutput,
        [](PlayerStart& s) -> StartEnd {
            beginStartLog(s);
            return std::nullopt;
        },
        readBenchmarkPiece,
        [](PlayerStart& s) -> StartEnd {
            openMidiInput(s);
            return std::nullopt;
        },
    };
    for (const Step step : steps) {
        if (const StartEnd end = start.stopAtSignal()) return *end;
        if (const StartEnd end = step(start)) return *end;
    }
    if (const StartEnd end = start.stopAtSignal()) return *end;
    PlayerRun run(env);
    startAids(start, run);
    startAudioWorker(start, run);  // loads the organ, opens the output and plays
    // The run's one ending, whatever ends it: the main thread's wait returns into it, and a window
    // whose display is lost runs it (with the rest of runPlayer) where it stands.
    waitForRunEnd(start, run, [&start, &run] { return finishRun(shutDownAndSave(start, run)); });
    return shutDownAndSave(start, run);
}

}  // namespace

int runPlayer(std::span<const std::string> args, PlayerEnvironment& env) {
    if (const StartEnd end = answerHelpOrMalformed(args, env.out)) return *end;
    // Every output the run writes (the start log, its tables, logs, trace, series files and
    // recording) that fails is said when it fails, and fails the run.
    platform::OutputFailures outputs(sayOutputFailure);
    const Installed<platform::OutputFailures> installed(outputs);
    const int code = runSteps(args, env);
    if (code == 2) return code;  // a malformed command line: nothing was logged
    return finishRun(code);
}

}  // namespace sonnarius::program
