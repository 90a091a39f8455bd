#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/mutex.h"
#include "platform/atomic_file.h"

// An output that a run was asked to write and that could not be written is said when it fails,
// and the run ends with exit code 1 naming it in its summary. Every writer of such an output
// hands its failure to reportOutputFailure; the run's OutputFailures, which the program's entry
// makes and installs (Installed<OutputFailures>) for the run, says it at once, keeps it, and gives
// the run's end its lines and its exit code. Any thread but a real-time one.
namespace sonnarius::platform {

class OutputFailures {
public:
    // How the program says a line at once (its standard error, its log). Called on the thread
    // that reports, outside any lock of this object; it may report again (its own log failing).
    using Say = std::function<void(const std::string& line)>;
    explicit OutputFailures(Say say);
    OutputFailures(const OutputFailures&) = delete;
    OutputFailures& operator=(const OutputFailures&) = delete;

    // `output` names what and where ("poly stats log /r/results/polystats.log"), `why` the reason.
    // Said as "not written: <output>: <why>", unless this output was said with these words before
    // (a full disk fails every later write the same way); new words of an output that failed
    // before (what it lost in all, said at its close) replace its earlier ones.
    void report(const std::string& output, const std::string& why);
    // New words for an output that failed before, kept for the summary without being said (a
    // log's count of the lines it lost so far); an output not reported before is reported.
    void recount(const std::string& output, const std::string& why);
    bool any() const;
    // "<output>: <why>" for each output that failed, in the order they first failed.
    std::vector<std::string> lines() const;
    // The run's exit code: `code`, but 1 in place of 0 when an output failed.
    int exitCode(int code) const;

private:
    // Keeps the words; true when they are to be said (new, or changed and `sayChanged`).
    bool keep(const std::string& output, const std::string& why, bool sayChanged);
    struct Failure {
        std::string output, why;
    };
    Say say_;
    mutable Mutex mutex_;
    std::vector<Failure> failures_;
};

// The one path of an output's failure: said and kept by the installed run's OutputFailures; where
// none is installed, said on standard error.
void reportOutputFailure(const std::string& output, const std::string& why);
// recount() of the installed run's OutputFailures; where none is installed, nothing.
void recountOutputFailure(const std::string& output, const std::string& why);

// The text a failure is said with: "not written: <output>: <why>".
std::string notWrittenText(const std::string& output, const std::string& why);

// How an output is named in its failure: "<what> <path>", the path made absolute.
std::string outputName(std::string_view what, const std::filesystem::path& path);

// `error`, the result of writing the output outputName(what, path), reported when it is not empty.
std::string reportIfFailed(std::string_view what, const std::filesystem::path& path, std::string error);

// An output file written whole (writeFileAtomically) whose failure is reported as that of
// outputName(what, path). The error text, empty when it was written.
std::string writeOutputFile(std::string_view what, const std::filesystem::path& path, std::string_view bytes,
                            NewFileAccess access = NewFileAccess::Shared);

}  // namespace sonnarius::platform
