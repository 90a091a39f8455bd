#include "tools/command_help.h"

#include "player/loading/player_owners.h"

int main(int argc, char** argv) {
    using namespace sonnarius::tool;

    // Help and an unknown command need none of the process-wide state: answered before it is made,
    // they stay quick (the page cache's buffers are most of a start).
    if (const auto done = handleHelpOrUnknown(argc, argv)) return *done;

    // The process-wide state every command may reach, lower layers first (see PlayerOwners); it
    // goes when main returns, after the command stopped its threads. Streamed container entries
    // take their memory from the page cache's chunk I/O service, which the command that plans a
    // loading mode starts.
    sonnarius::loading::PlayerOwners owners;
    return runNamedCommand(argc, argv);
}
