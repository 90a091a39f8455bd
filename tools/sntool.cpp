#include "tools/command_help.h"

int main(int argc, char** argv) {
    using namespace sonnarius::tool;
    if (const auto done = handleHelpOrUnknown(argc, argv)) return *done;
    return runNamedCommand(argc, argv);
}
