#include "tools/command_help.h"

#include "platform/standard_output.h"
#include "player/loading/player_owners.h"

int main(int argc, char** argv) {
    using namespace sonnarius::tool;

    // Help and an unknown command need none of the process-wide state: answered before it is made,
    // they stay quick (the page cache's buffers are most of a start).
    sonnarius::platform::guardStandardDescriptors();
    if (const auto done = handleHelpOrUnknown(argc, argv))
        return sonnarius::platform::finishStandardOutput("sntool", *done);

    // The process-wide state every command may reach, lower layers first (see PlayerOwners); it
    // goes when main returns, after the command stopped its threads. Streamed container entries
    // take their memory from the page cache's chunk I/O service, which the command that plans a
    // loading mode starts.
    int code = 0;
    {
        sonnarius::loading::PlayerOwners owners;
        code = runNamedCommand(argc, argv);
    }
    return sonnarius::platform::finishStandardOutput("sntool", code);
}
