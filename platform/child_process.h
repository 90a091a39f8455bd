#pragma once
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/termination_signals.h"

// Starting other processes: an argument vector, never a shell. Every child of the programs starts
// here (the layering check refuses a start anywhere else), so that none outlives the program that
// started it: each child asks the system for a signal when its parent ends (SIGKILL included), and
// ends at once when the parent had already died before it asked. The system sends that signal as
// the thread that started the child ends, and again as each other thread of a dying parent passes
// the child on: a program of ours takes the parent-ended signal (platform/termination_signals.h)
// once its parent has gone, as one ending. Start a child from a thread that lives as long as the
// child should.
namespace sonnarius::platform {

// What a child program is started with.
struct ChildProgram {
    std::filesystem::path path;     // the program's file; empty: argv[0]
    std::vector<std::string> argv;  // argv[0] included
    // Its environment ("NAME=value" each); null: the parent's.
    const std::vector<std::string>* environment = nullptr;
    std::filesystem::path folder;  // its current folder; empty: the parent's
    // Descriptors its standard input, output and error take; -1: the parent's.
    int input = -1, output = -1, error = -1;
    // What its parent's death sends it: the parent-ended signal lets a program of ours end through
    // its own ending, once (its take finished, its summary); SIGKILL ends one whose files the
    // parent's next start removes.
    int parentDeathSignal = parentEndedSignal();
};

// The step of a child's start that failed.
enum class ChildStep { none, fork, output, folder, run };

struct StartedChild {
    pid_t pid = -1;                       // the child; -1 when it did not start
    ChildStep failed = ChildStep::none;   // the step that failed
    int error = 0;                        // that step's errno
};

// Starts `program` in a process group of its own (a terminal's Ctrl+C reaches the parent only,
// which decides), with no signal blocked and every signal's default action (the parent's blocked
// termination signals and ignored SIGPIPE are its own), and the parent-death signal above. Waits
// only until the program runs or its start failed.
StartedChild startChild(const ChildProgram& program);

// Runs `work(data)` in a forked copy of this process, whose exit code is what it returns; the
// parent's death ends it with SIGKILL. Only async-signal-safe calls in `work`, unless the work is
// the child's alone (another thread of the parent may have held a lock at the fork). The child, or
// -1 (errno set).
pid_t startChildWork(int (*work)(void* data), void* data);

// How a child started with startChildWork ended.
struct ChildWorkEnd {
    bool exited = false;      // it returned: `exitCode` is what `work` returned
    int exitCode = -1;
    bool timedOut = false;    // it was still running at the limit and was killed
    bool askedToEnd = false;  // this program was asked to end meanwhile (TerminationSignals,
                              // markProgramEnding): the child was killed
};

// Waits for `child` to end, at most `limit`, and reaps it; a child still running at the limit or
// when this program is asked to end is killed first. No wait for a child lasts without end.
ChildWorkEnd finishChildWork(pid_t child, std::chrono::milliseconds limit);

struct ChildRun {
    bool started = false;
    int startError = 0;       // errno of a failed start
    int exitCode = 1;         // 1 when the child did not end normally
    bool askedToEnd = false;  // the parent was asked to end while the child ran, and passed it on
};

// How long a child asked to end may take to end through its own shutdown before it is killed.
inline constexpr int kChildEndingSeconds = 120;

// Runs `program` with `argv` (argv[0] included), the parent's environment and current folder, as
// startChild does (its parent's death sends it the parent-ended signal). Waits for it for as long as
// it runs; when the parent is asked to end meanwhile (TerminationSignals, markProgramEnding), the
// child gets SIGTERM and is waited for kChildEndingSeconds more (said as a long wait is), then killed.
ChildRun runChildAndWait(const std::filesystem::path& program, const std::vector<std::string>& argv);

// The running program's own file (/proc/self/exe); empty when it cannot be read.
std::filesystem::path currentExecutable();

}  // namespace sonnarius::platform
