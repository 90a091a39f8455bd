#pragma once
#include <filesystem>
#include <string>
#include <vector>

// Starting another program and waiting for it: an argument vector, never a shell.
namespace sonnarius::platform {

struct ChildRun {
    bool started = false;
    int startError = 0;  // errno of a failed start
    int exitCode = 1;    // 1 when the child did not end normally
};

// Runs `program` with `argv` (argv[0] included), the parent's environment and current folder, in
// a process group of its own, and waits for it without a time limit.
ChildRun runChildAndWait(const std::filesystem::path& program, const std::vector<std::string>& argv);

// The running program's own file (/proc/self/exe); empty when it cannot be read.
std::filesystem::path currentExecutable();

}  // namespace sonnarius::platform
