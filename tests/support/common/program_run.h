#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Runs a program as a user starts it (argument vector, no shell) and collects what it printed on
// standard output and standard error, and how it ended.
namespace sonnarius::fixtures {

struct ProgramRun {
    int exitCode = -1;  // -1 when it did not exit normally
    int signal = 0;     // the signal that ended it; 0 when it exited
    std::string out;
    std::string err;
};

// How long runProgram lets a program run before it kills it (exit code -1, said in `err`): far
// beyond any program a test runs, so that only one that never ends meets it.
inline constexpr std::chrono::minutes kProgramRunLimit{10};

// `environment` adds or replaces variables (a value of nullopt removes the variable).
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::optional<std::string>>& environment = {});

// Starts a program in the background in `folder`, its standard output written to `outputFile`
// (discarded unless given; "/dev/full" for an output that takes nothing) and its standard error to
// `errorFile`, its standard input read from `inputFile` (this process's own unless given); its
// process id (-1 when it could not start). The caller ends it.
pid_t startProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::optional<std::string>>& environment,
                   const std::filesystem::path& errorFile, const std::filesystem::path& folder,
                   const std::filesystem::path& outputFile = "/dev/null", const std::filesystem::path& inputFile = {});

// How a program is started beyond its command line: as a shell starts it, every signal at its
// default action and none blocked (this process may ignore SIGXFSZ or SIGPIPE, which a child
// would keep), and
struct StartConditions {
    // a file-size limit (ulimit -f) in bytes; none: this process's own;
    std::optional<std::uint64_t> fileSizeLimit;
    // a signal that is pending at the program's first instruction, blocked until the program
    // unblocks or reads it: it comes while the program runs, however soon the program ends. 0: none.
    int pendingSignal = 0;
    // a signal blocked as it starts: one sent to it waits until the program unblocks or reads it,
    // never meeting its default action however early it comes. 0: none.
    int blockedSignal = 0;
};

// runProgram under `conditions`, from `folder`.
ProgramRun runProgramUnder(const StartConditions& conditions, const std::string& program,
                           const std::vector<std::string>& args,
                           const std::map<std::string, std::optional<std::string>>& environment,
                           const std::filesystem::path& folder);

// startProgram under `conditions`.
pid_t startProgramUnder(const StartConditions& conditions, const std::string& program,
                        const std::vector<std::string>& args,
                        const std::map<std::string, std::optional<std::string>>& environment,
                        const std::filesystem::path& errorFile, const std::filesystem::path& folder,
                        const std::filesystem::path& outputFile = "/dev/null",
                        const std::filesystem::path& inputFile = {});

// Waits for a started program to end, looking every few milliseconds for up to `limit`; its exit
// code, or -1 when it ended by a signal or had not ended by then (it is killed then).
int waitForProgram(pid_t pid, std::chrono::seconds limit);

}  // namespace sonnarius::fixtures
