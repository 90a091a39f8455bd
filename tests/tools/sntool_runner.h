#pragma once
#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/common/build_tree.h"
#include "tests/support/common/temp_folder.h"

namespace sonnarius::fixtures {

// A path quoted for the shell (the tests' own folders, free of quotes).
inline std::string quoted(const std::filesystem::path& path) {
    return std::string("'").append(path.string()).append("'");
}

// The lines of a command's output, without their line ends.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

struct ToolRun {
    int exitCode = -1;
    std::string out;
};

// Runs the sntool binary with arguments the test builds itself (no outside input reaches the
// shell); `withErrors` also captures standard error.
inline ToolRun sntool(const std::string& arguments, bool withErrors = false) {
    ToolRun r;
    const std::string command =
        std::string("'") + sonnarius::build_tree::sntool + "' " + arguments + (withErrors ? " 2>&1" : " 2>/dev/null");
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

struct SplitRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs sntool with each argument quoted for the shell, keeping standard output and standard error
// apart (files in `tmp`), from the working folder `tmp`. Unless the test chose a settings folder
// (APPDATA), the run keeps its settings in `tmp`, never in the user's own.
inline SplitRun sntoolSplit(const TempFolder& tmp, const std::vector<std::string>& args) {
    std::string command = "cd '" + tmp.path().string() + "' && ";
    if (std::getenv("APPDATA") == nullptr) command += "APPDATA='" + (tmp / "settings").string() + "' ";
    command += "'" + std::string(sonnarius::build_tree::sntool) + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " < /dev/null > '" + (tmp / ".stdout").string() + "' 2> '" + (tmp / ".stderr").string() + "'";
    const int status = std::system(command.c_str());
    SplitRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readWholeFile(tmp / ".stdout");
    run.err = readWholeFile(tmp / ".stderr");
    std::filesystem::remove(tmp / ".stdout");
    std::filesystem::remove(tmp / ".stderr");
    return run;
}

}  // namespace sonnarius::fixtures
