#pragma once
#include <optional>

// The command list and the per-command help of sntool, apart from main's set-up of owners.
namespace sonnarius::tool {

// Handles `sntool`, `sntool --help|-h|help [SUB]` and `sntool SUB --help|-h`, and an unknown
// command; returns the exit code then, or nothing when argv names a command to run.
std::optional<int> handleHelpOrUnknown(int argc, char** argv);

// Runs the command argv[1] names with its exit-code rules (2 with the usage line for a malformed
// command line, 1 with the message for failed work).
int runNamedCommand(int argc, char** argv);

}  // namespace sonnarius::tool
