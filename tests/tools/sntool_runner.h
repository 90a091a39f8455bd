#pragma once
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/common/build_tree.h"
#include "tests/support/common/program_run.h"
#include "tests/support/common/temp_folder.h"

namespace sonnarius::fixtures {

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

// `args` followed by `more`: a command line built from a common part.
inline std::vector<std::string> argsWith(std::vector<std::string> args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more);
    return args;
}

struct ToolRun {
    int exitCode = -1;
    std::string out;
};

// Runs the sntool binary with `args` as it is (no shell), killed should it outlast
// kProgramRunLimit; `withErrors` appends its standard error to `out`, after its standard output.
inline ToolRun sntool(const std::vector<std::string>& args, bool withErrors = false) {
    ProgramRun run = runProgram(sonnarius::build_tree::sntool, args);
    ToolRun r;
    r.exitCode = run.exitCode;
    r.out = std::move(run.out);
    if (withErrors) r.out += run.err;
    return r;
}

struct SplitRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs sntool from the working folder `tmp`, standard input read from `inputFile`, keeping
// standard output and standard error apart (files in `tmp`). Unless the test chose a settings folder
// (APPDATA), the run keeps its settings in `tmp`, never in the user's own. One that outlasts
// kProgramRunLimit is killed (exit code -1).
inline SplitRun sntoolSplitFrom(const TempFolder& tmp, const std::vector<std::string>& args,
                                const std::filesystem::path& inputFile) {
    std::map<std::string, std::optional<std::string>> environment;
    if (std::getenv("APPDATA") == nullptr) environment["APPDATA"] = (tmp / "settings").string();
    SplitRun run;
    run.exitCode = waitForProgram(startProgram(sonnarius::build_tree::sntool, args, environment, tmp / ".stderr",
                                               tmp.path(), tmp / ".stdout", inputFile),
                                  kProgramRunLimit);
    run.out = readWholeFile(tmp / ".stdout");
    run.err = readWholeFile(tmp / ".stderr");
    std::filesystem::remove(tmp / ".stdout");
    std::filesystem::remove(tmp / ".stderr");
    return run;
}

// As sntoolSplitFrom, standard input empty (/dev/null).
inline SplitRun sntoolSplit(const TempFolder& tmp, const std::vector<std::string>& args) {
    return sntoolSplitFrom(tmp, args, "/dev/null");
}

// As sntoolSplitFrom, standard input the bytes `input`.
inline SplitRun sntoolSplit(const TempFolder& tmp, const std::vector<std::string>& args, const std::string& input) {
    writeWholeFile(tmp / ".stdin", input);
    SplitRun run = sntoolSplitFrom(tmp, args, tmp / ".stdin");
    std::filesystem::remove(tmp / ".stdin");
    return run;
}

}  // namespace sonnarius::fixtures
