#include <iostream>

#include "player/program/command_line.h"
#include "player/program/run_options_text.h"
#include "tools/command_registry.h"

namespace {

// sntool options ARG...: the player's command line read exactly as SonnariusPerfHost reads it.
int runOptions(const sonnarius::tool::Args& args) {
    namespace program = sonnarius::program;
    std::vector<std::string> argv = {"SonnariusPerfHost"};
    argv.insert(argv.end(), args.begin(), args.end());
    program::CommandLineContext context;
    context.processors = program::usableProcessorCount();
    const auto parsed = program::readCommandLine(argv, context);
    if (!parsed.sampleKeyError.empty()) {
        std::cerr << parsed.sampleKeyError << "\n";
        return 1;
    }
    std::cout << program::runOptionsText(parsed.options);
    return 0;
}

const sonnarius::tool::Registration reg{
    "options", "options ARG...", runOptions, "print the run options a player command line gives",
    "ARG... are the player's arguments: seven positionals (sample root, MIDI device, output API, driver index,\n"
    "mode word, render workers, RAM mode), then key=value options. Prints every run option as name=value, one a\n"
    "line; a refused content key prints its text on standard error and exits 1. The content key is never\n"
    "printed, and SONNARIUS_SAMPLE_KEY is not read here."};

}  // namespace
