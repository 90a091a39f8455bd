#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/polling/child_process.h"

// A program held inside a call that never returns (a stand-in library preloaded in the real one's
// place: tests/support/audio/hanging_jack, tests/support/platform/hanging_drive), ended as a person
// ends it: Ctrl-C, and Ctrl-C again.
namespace sonnarius::fixtures {

// The environment that preloads the stand-in at `standIn` (its built file) before the sanitizers'
// runtime, which otherwise wants to come first.
std::map<std::string, std::optional<std::string>> preloadedEnvironment(const std::filesystem::path& standIn);

struct HeldCallEnd {
    bool saidTheWait = false;      // it said "waiting for <what> …"
    bool endedOnTheFirst = false;  // it ended on the first Ctrl-C already
    int exitCode = -1;             // -1: a signal ended it, or it was still running and was killed
    int signal = 0;                // the signal that ended it
    std::string err;               // its standard error
};

// Once `program` (writing its standard error into `errorFile`) has said that it waits for `what`
// ("the JACK server 'x' to answer"), Ctrl-C (SIGINT); once that was taken (it is no longer
// pending), Ctrl-C again; then its end.
HeldCallEnd endWithTwoInterrupts(ChildProcess& program, const std::filesystem::path& errorFile, std::string_view what);

// Whether the second Ctrl-C ended it at once as it should: exit code 1, its words, and that it was
// waiting for `what`. Empty when it did, else what went wrong with its standard error.
std::string endedAtOnceNamingTheWait(const HeldCallEnd& end, std::string_view what);

}  // namespace sonnarius::fixtures
