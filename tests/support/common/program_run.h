#pragma once
#include <sys/types.h>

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

// `environment` adds or replaces variables (a value of nullopt removes the variable).
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::optional<std::string>>& environment = {});

// Starts a program in the background in `folder`, its standard output discarded and its standard
// error written to `errorFile`; its process id (-1 when it could not start). The caller ends it.
pid_t startProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::optional<std::string>>& environment,
                   const std::filesystem::path& errorFile, const std::filesystem::path& folder);

}  // namespace sonnarius::fixtures
