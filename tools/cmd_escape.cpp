#include "tools/command_registry.h"

#include <iostream>
#include <string>

#include "common/json_escape.h"

// sntool escape: standard input escaped as every JSON writer of the system escapes strings,
// without quotes or a trailing newline.
namespace {
int runEscape(const sonnarius::tool::Args& args) {
    if (!args.empty()) throw sonnarius::tool::UsageError{"escape reads standard input and takes no arguments"};
    std::string input;
    sonnarius::tool::streamStandardInput(
        [&input](const std::uint8_t* bytes, std::size_t size) { input.append(reinterpret_cast<const char*>(bytes), size); });
    std::cout << sonnarius::escapeJsonString(input);
    return 0;
}
const sonnarius::tool::Registration escapeRegistration{
    "escape", "escape < INPUT", runEscape, "standard input as a JSON string body (no quotes, no newline)",
    "Escapes as every JSON writer of the system does: \\\" \\\\ \\n \\r \\t and \\u00XX for the other control\n"
    "characters; bytes of 0x7F and above are copied as they are.\n"};
}  // namespace
