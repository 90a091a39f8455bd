/*
 * Reads a list of arguments as a player command line and prints the option records that result,
 * without starting a player. The records live partly in the parse result and partly in state
 * reached through calls that take no arguments, so the order is fixed: stream defaults first, then
 * the parse, then the report. Standard output carries the report alone; refusals, warnings and
 * notes go to standard error.
 */
#include <iostream>

#include "platform/cpu_topology.h"
#include "player/program/command_line.h"
#include "player/program/layer_option_tables.h"
#include "player/program/run_options_text.h"
#include "tools/command_registry.h"

namespace {

// sntool options ARG...: the player's command line read exactly as SonnariusPerfHost reads it.
int runOptions(const sonnarius::tool::Args& args) {
    namespace program = sonnarius::program;
    // Fills the program-name slot, so the first user argument sits at index 1 as in a main's argv:
    // "options /organs" gives {"SonnariusPerfHost", "/organs"}.
    std::vector<std::string> argv = {"SonnariusPerfHost"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The layers' records start from the values the player's entry writes before its options.
    sonnarius::snstream::setStreamDefaults();
    program::PlayerLayerTables layers;
    program::CommandLineContext context;
    context.processors = sonnarius::platform::usableProcessorCount();
    // The context holds only a pointer, so layers must outlive the readCommandLine call.
    context.layers = &layers;
    const auto parsed = program::readCommandLine(argv, context);
    // Tested before the key error: a command line with both faults prints only this text and exits
    // 2, not 1.
    if (!parsed.malformed.empty()) {
        std::cerr << parsed.malformed << "\n";
        return 2;
    }
    if (!parsed.sampleKeyError.empty()) {
        std::cerr << parsed.sampleKeyError << "\n";
        return 1;
    }
    // As the player says them: it starts all the same.
    for (const std::string& unknown : parsed.unknownArguments)
        std::cerr << program::unknownArgumentWarning(unknown) << "\n";
    for (const std::string& note : parsed.notes) std::cerr << note << "\n";
    // The second argument is fetched here, after the parse; fetched earlier, it could miss what
    // the options changed.
    std::cout << program::optionRecordsReport(parsed.options, sonnarius::loading::playerOptionRecords());
    return 0;
}

const sonnarius::tool::Registration optionsRegistration{
    "options", "options ARG...", runOptions, "print the run options a player command line gives",
    "ARG... are the player's arguments: seven positionals (sample root, MIDI device, output API, driver index,\n"
    "mode word, render workers, RAM mode), then key=value options. Prints every field of every record the\n"
    "options fill, as name=value under the field's name, one a line, each record under its heading: [run]\n"
    "(the run options), [stream] (page streaming), [loading] (loading mode and chunk streaming, ramreserve=),\n"
    "[samples] (sample readers), then the engine's records as the player builds its engine from them:\n"
    "[engine], [engine setup], [living organ], [voice], [sample players] and [sample job]. A refused content\n"
    "key prints its text on standard error and exits 1; a value that cannot mean what its option asks\n"
    "(liveport=70000, midimap=1:x) exits 2. An argument no option knows (streambudgt=64, fullram=true),\n"
    "and a value not taken as written (forcefilter=lowpass, fadeat=50%), is named on standard error with\n"
    "a WARNING, as the player names it on standard error and in its start log, and the rest is printed\n"
    "(exit 0): the player starts all the same. The content key is never printed,\n"
    "and SONNARIUS_SAMPLE_KEY is not read here."};

}  // namespace
