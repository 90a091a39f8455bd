/*
 * Prints the usage line of each registered command, in name order because the registry is a
 * std::map; arguments are refused with UsageError.
 */
#include "tools/command_registry.h"

#include <iostream>

namespace {
int runCommands(const sonnarius::tool::Args& args) {
    if (!args.empty()) throw sonnarius::tool::UsageError{"commands takes no arguments"};
    for (const auto& [name, cmd] : sonnarius::tool::commands()) std::cout << cmd.usage << "\n";
    return 0;
}
const sonnarius::tool::Registration versionRegistration{"commands", "commands", runCommands, "print the usage line of every command"};
}  // namespace
