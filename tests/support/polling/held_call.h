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
// runtime, which otherwise wants to come first. The stand-in marks that the program is inside the
// held call with a file in `folder` (the one the program's standard error is written into).
std::map<std::string, std::optional<std::string>> preloadedEnvironment(const std::filesystem::path& standIn,
                                                                       const std::filesystem::path& folder);

struct HeldCallEnd {
    bool inside = false;            // it came inside the held call
    bool saidAtTheSignal = false;   // at the first Ctrl-C it said what it waits for, and that a
                                    // second one ends it at once
    bool endedOnTheFirst = false;   // it ended on the first Ctrl-C already
    int exitCode = -1;              // -1: a signal ended it, or it was still running and was killed
    int signal = 0;                 // the signal that ended it
    std::string err;                // its standard error
};

// The line a program says at the first Ctrl-C while it waits for `what` ("the JACK server 'x' to
// answer").
std::string waitAtTheSignal(std::string_view what);

// Once `program` (writing its standard error into `errorFile`, beside the stand-in's mark) is
// inside the held call, Ctrl-C (SIGINT) at once, before the wait's own word is due; once it has
// said the wait with the signal, Ctrl-C again; then its end.
HeldCallEnd endWithTwoInterrupts(ChildProcess& program, const std::filesystem::path& errorFile, std::string_view what);

// Whether the first Ctrl-C was said and the second ended it at once as it should: exit code 1, its
// words, and that it was waiting for `what`. Empty when it did, else what went wrong with its
// standard error.
std::string endedAtOnceNamingTheWait(const HeldCallEnd& end, std::string_view what);

}  // namespace sonnarius::fixtures
