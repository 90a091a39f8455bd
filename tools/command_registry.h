#pragma once
#include <charconv>
#include <functional>
#include <map>
#include <string>
#include <vector>

// sntool subcommands register themselves from their own source file:
//   static const sonnarius::tool::Registration reg{"json", "json FILE", runJson};
// A command returns the process exit code; an exception prints its message on stderr and gives 1.
namespace sonnarius::tool {

using Args = std::vector<std::string>;
using CommandFn = std::function<int(const Args& args)>;

struct Command {
    std::string usage;
    CommandFn run;
};

std::map<std::string, Command>& commands();

struct Registration {
    Registration(const std::string& name, const std::string& usage, CommandFn fn) {
        commands()[name] = Command{usage, std::move(fn)};
    }
};

// A usage error: printed with the command's usage line, exit code 2.
struct UsageError {
    std::string message;
};

// The value following `flag` in args (removing both), or empty when the flag is absent.
bool takeOption(Args& args, const std::string& flag, std::string& value);
bool takeSwitch(Args& args, const std::string& flag);

// Reads all of `text` as one number in the classic "C" form (from_chars ignores the locale);
// false for an empty text, trailing characters or a value out of the type's range.
template <typename T>
bool parseWholeNumber(const std::string& text, T& out) {
    const char* end = text.data() + text.size();
    const auto [last, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && last == end;
}

}  // namespace sonnarius::tool
