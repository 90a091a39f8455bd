#pragma once
#include <sys/types.h>

#include <chrono>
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

// Waits for a started program to end, looking every few milliseconds for up to `limit`; its exit
// code, or -1 when it ended by a signal or had not ended by then (it is killed then).
int waitForProgram(pid_t pid, std::chrono::seconds limit);

}  // namespace sonnarius::fixtures
