// SonnariusPerfHost: the player program, headless for now (a log takes the window's messages).

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/termination_signals.h"
#include "player/loading/player_owners.h"
#include "player/program/command_line.h"
#include "player/program/player_entry.h"

int main(int argc, char** argv) {
    namespace program = sonnarius::program;

    // SIGINT and SIGTERM end the run through its ordinary shutdown: they are blocked here, before
    // any thread starts, and the entry's main thread reads them.
    sonnarius::platform::TerminationSignals signals;

    // ---- Owners, lower layers first ----
    // The loading stack (see PlayerOwners), then the program's own: the per-register tables and the
    // run state, which the audio worker writes while it loads. All live for main's lifetime and go
    // in reverse order; the audio worker has been joined by then.
    sonnarius::loading::PlayerOwners owners;
    program::RegisterTables registerTables;
    program::RunState runState;
    program::LogWindowSink window;
    program::StderrPrompter prompter;
    // ---- End of the owners ----

    program::PlayerEnvironment environment;
    environment.prompter = &prompter;
    environment.window = &window;
    environment.tables = &registerTables;
    environment.state = &runState;
    environment.processors = program::usableProcessorCount();
    environment.environmentKey = std::getenv("SONNARIUS_SAMPLE_KEY");
    environment.progressInPlace = ::isatty(STDERR_FILENO) != 0;
    environment.signals = &signals;

    const std::vector<std::string> args(argv, argv + argc);
    return program::runPlayer(args, environment);
}
