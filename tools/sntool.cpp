#include "tools/command_help.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/installed.h"
#include "common/shown_name.h"
#include "platform/output_failures.h"
#include "platform/settings_folder.h"
#include "platform/standard_output.h"
#include "platform/termination_signals.h"
#include "player/base/reference_root.h"
#include "player/base/start_log.h"
#include "player/loading/player_owners.h"
#include "player/organ/run_inputs.h"
#include "tools/command_ending.h"

namespace {

// A log nobody asked for goes where sntool's other logs go: the results folder under the reference
// root (SONNARIUS_REFERENCE_ROOT) when one is set, never the current folder; else the loaders'
// lines stay in memory, and the commands that show them (load-organ) print them.
std::filesystem::path startLogFile() {
    const auto root = sonnarius::base::referenceRootVariable();
    if (!root) return {};
    const std::filesystem::path results = std::filesystem::path(*root) / "results";
    if (const std::string why = sonnarius::makeFolder(results); !why.empty()) {
        std::fprintf(stderr, "sntool: the start log stays in memory: %s\n", why.c_str());
        return {};
    }
    return results / sonnarius::base::kStartLogFileName;
}

// The start log is never one of the files the command line names (an organ document named so, a
// link to a recording), which its lines would damage: then it is not opened, and that is said.
void withholdAStartLogThatIsAnInput(int argc, char** argv) {
    const std::filesystem::path log = sonnarius::base::processStartLog().file();
    if (log.empty()) return;
    std::vector<sonnarius::organ::RunInput> named;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        named.push_back({argument, argument});
        if (const std::size_t eq = argument.find('='); eq != std::string::npos)
            named.push_back({argument, argument.substr(eq + 1)});
    }
    static const sonnarius::organ::Organ noOrgan;
    const auto input = sonnarius::organ::inputAt(log, named, noOrgan, {});
    if (!input) return;
    const std::string why = "it is " + sonnarius::shownName(input->what) + " of the command line";
    sonnarius::base::processStartLog().withhold(why);
    std::fprintf(stderr, "sntool: not written: start log %s\n",
                 sonnarius::base::processStartLog().writeFailure().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace sonnarius::tool;

    sonnarius::platform::failWritesPastFileSizeLimit();
    sonnarius::platform::guardStandardDescriptors();
    // A termination signal ends every command as a failure with its words, never by the signal's
    // default, and a second ends the process at once: taken before any thread starts, so each one
    // has the signals blocked.
    sonnarius::platform::TerminationSignals signals;
    CommandEnding ending(signals);
    const sonnarius::Installed<CommandEnding> installedEnding(ending);

    // Help and an unknown command need none of the process-wide state: answered before it is made,
    // they stay quick (the page cache's buffers are most of a start).
    if (const auto done = handleHelpOrUnknown(argc, argv))
        return sonnarius::platform::finishStandardOutput("sntool", *done);

    // The process-wide state every command may reach, lower layers first (see PlayerOwners); it
    // goes when main returns, after the command stopped its threads. Streamed container entries
    // take their memory from the page cache's chunk I/O service, which the command that plans a
    // loading mode starts.
    // Every output a command writes (its tables, its recording, the logs of the player's parts it
    // runs) that fails is said when it fails and named again at the end: the command fails.
    sonnarius::platform::OutputFailures outputs(
        [](const std::string& line) { std::fprintf(stderr, "sntool: %s\n", line.c_str()); });
    int code = 0;
    {
        const sonnarius::Installed<sonnarius::platform::OutputFailures> installed(outputs);
        sonnarius::loading::PlayerOwners owners(startLogFile());
        // What the output layer says (leftovers of a stopped run removed, a stalled reader).
        owners.runFiles.setSay([](const std::string& line) { std::fprintf(stderr, "sntool: %s\n", line.c_str()); });
        withholdAStartLogThatIsAnInput(argc, argv);
        code = runNamedCommand(argc, argv);
    }
    for (const std::string& line : outputs.lines()) std::fprintf(stderr, "sntool: not written: %s\n", line.c_str());
    return sonnarius::platform::finishStandardOutput("sntool", outputs.exitCode(code));
}
