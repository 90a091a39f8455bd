#include "tools/command_registry.h"

#include <iostream>

namespace {
int runCommands(const sonnarius::tool::Args&) {
    for (const auto& [name, cmd] : sonnarius::tool::commands()) std::cout << cmd.usage << "\n";
    return 0;
}
const sonnarius::tool::Registration reg{"commands", "commands", runCommands,
                                        "print the usage line of every command"};
}  // namespace
