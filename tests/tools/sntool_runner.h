#pragma once
#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace sonnarius::fixtures {

struct ToolRun {
    int exitCode = -1;
    std::string out;
};

// Runs the sntool binary with arguments the test builds itself (no outside input reaches the
// shell); `withErrors` also captures standard error.
inline ToolRun sntool(const std::string& arguments, bool withErrors = false) {
    ToolRun r;
    const std::string command =
        std::string("'") + SNTOOL_PATH + "' " + arguments + (withErrors ? " 2>&1" : " 2>/dev/null");
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace sonnarius::fixtures
