#pragma once
#include <charconv>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// sntool subcommands register themselves from their own source file:
//   static const sonnarius::tool::Registration jsonRegistration{"json", "json FILE", runJson,
//       "one-line summary", "options and input formats, shown by sntool json --help"};
// The command files are compiled in batches: every name a file defines, in its anonymous namespace
// too, is its own (the command's name in it), never one another file may define.
// A command returns the process exit code; an exception prints its message on stderr and gives 1,
// a UsageError prints its message and the usage line and gives 2.
namespace sonnarius::tool {

using Args = std::vector<std::string>;
using CommandFn = std::function<int(const Args& args)>;

struct Command {
    std::string usage;
    CommandFn run;
    std::string summary;  // one line in the command list
    std::string help;     // options and input formats, after the usage line of `sntool SUB --help`
};

std::map<std::string, Command>& commands();

struct Registration {
    Registration(const std::string& name, const std::string& usage, CommandFn fn, std::string summary = {},
                 std::string help = {}) {
        commands()[name] = Command{usage, std::move(fn), std::move(summary), std::move(help)};
    }
};

// A malformed command line: printed with the command's usage line, exit code 2.
struct UsageError {
    std::string message;
};

// The value following `flag` in args (removing both), or empty when the flag is absent.
bool takeOption(Args& args, const std::string& flag, std::string& value);
bool takeSwitch(Args& args, const std::string& flag);
// After the options were taken: any argument left that starts with "-" is an unknown option.
void rejectUnknownOptions(const Args& args);

// A file argument that names a directory or cannot be opened for reading: "cannot read <path>: <why>".
// Commands whose readers pin a message for a missing file call it only for what that message
// would hide (a directory, a FIFO, a device); the others call it for every input file. Neither
// opens what is no regular file, so a FIFO is never waited on: "cannot read <path>: Is a
// directory", "cannot read <path>: it is a FIFO, not a regular file".
void requireReadableFile(const std::string& path);
void refuseNonRegularFile(const std::string& path);

// The bytes of an input file, read whole through the platform's reader: a regular file only
// (refused as above), never waited on, at most `limit` bytes ("cannot read <path>: it is larger
// than <limit> bytes"); a file that cannot be opened or read gives the system's reason.
std::string readInputFile(const std::string& path, std::uint64_t limit);

// An input of any size, handed to `take` in pieces (bounded memory), with readInputFile's refusals;
// a file that grows while it is read is refused ("it grew while it was read"). Both readers stop
// at a termination signal (stopIfEnding of tools/command_ending.h), this one between its pieces.
inline constexpr std::uint64_t kWholeFile = UINT64_MAX;
void streamInputFile(const std::string& path, const std::function<void(const std::uint8_t*, std::size_t)>& take);

// Standard input (a pipe, a terminal, a file) handed to `take` in pieces until its end. It waits
// for input as long as none comes, until a termination signal ends the wait (stopIfEnding).
// "cannot read standard input: <why>" when a read fails.
void streamStandardInput(const std::function<void(const std::uint8_t*, std::size_t)>& take);

// Reads all of `text` as one number in the classic "C" form (from_chars ignores the locale);
// false for an empty text, trailing characters or a value out of the type's range.
template <typename T>
bool parseWholeNumber(const std::string& text, T& out) {
    const char* end = text.data() + text.size();
    const auto [last, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && last == end;
}

}  // namespace sonnarius::tool
