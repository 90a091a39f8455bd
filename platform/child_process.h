#pragma once
#include <filesystem>
#include <string>
#include <vector>

// Starting another program and waiting for it: an argument vector, never a shell.
namespace sonnarius::platform {

struct ChildRun {
    bool started = false;
    int startError = 0;       // errno of a failed start
    int exitCode = 1;         // 1 when the child did not end normally
    bool askedToEnd = false;  // the parent was asked to end while the child ran, and passed it on
};

// How long a child asked to end may take to end through its own shutdown before it is killed.
inline constexpr int kChildEndingSeconds = 120;

// Runs `program` with `argv` (argv[0] included), the parent's environment and current folder, in
// a process group of its own (so a terminal's Ctrl+C reaches the parent only) and with the signal
// mask and SIGPIPE's action a program starts with. Waits for it for as long as it runs; when the
// parent is asked to end meanwhile (TerminationSignals), the child gets SIGTERM and is waited for
// kChildEndingSeconds more, then killed.
ChildRun runChildAndWait(const std::filesystem::path& program, const std::vector<std::string>& argv);

// The running program's own file (/proc/self/exe); empty when it cannot be read.
std::filesystem::path currentExecutable();

}  // namespace sonnarius::platform
