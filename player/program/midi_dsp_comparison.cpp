/*
 * Runs the whole player twice as child processes, one after the other, and turns their outcomes
 * into a single exit code. Each child's command line is derived from the parent's, so the two runs
 * differ only in the mode word and the recording's name. The first run that does not start, is
 * asked to end or fails stops the sequence with an error box.
 */
#include "player/program/midi_dsp_comparison.h"

#include "common/shown_name.h"
#include "platform/child_process.h"
#include "platform/system_error.h"

namespace sonnarius::program {

namespace {

// "record=D:\out\take.wav" -> "record=D:\out\take_normal.wav": the folder part stays as written.
std::string recordForMode(const std::string& argument, const std::string& mode) {
    const std::size_t nameStart = argument.find_last_of("/\\");
    // With no folder part the name starts at 7, the length of "record=".
    const std::size_t from = nameStart == std::string::npos ? 7 : nameStart + 1;
    const std::size_t dot = argument.rfind('.');
    // A dot counts as an extension only after the name's first character: "record=a.b/take" and
    // "record=.take" both get the mode at their end.
    const std::size_t insertAt = dot != std::string::npos && dot > from ? dot : argument.size();
    return argument.substr(0, insertAt) + "_" + mode + argument.substr(insertAt);
}

}  // namespace

std::vector<std::string> comparisonChildArguments(std::span<const std::string> args, const std::string& mode) {
    std::vector<std::string> child;
    if (args.empty()) return child;
    child.push_back(args[0]);
    for (std::size_t i = 1; i < args.size(); ++i) {
        // Passed on, this word would make the child start a comparison of its own.
        if (args[i] == "mididsp=compare") continue;
        child.push_back(args[i].rfind("record=", 0) == 0 ? recordForMode(args[i], mode) : args[i]);
    }
    child.push_back("mididsp=" + mode);
    return child;
}

int runMidiDspComparison(std::span<const std::string> args, const std::filesystem::path& program, Prompter& prompter,
                         std::FILE* out) {
    static const char* const kCaption = "Sonnarius MIDI DSP compare";
    for (const char* mode : {"normal", "full"}) {
        const platform::ChildRun run = platform::runChildAndWait(program, comparisonChildArguments(args, mode));
        if (!run.started) {
            prompter.error(kCaption, "Could not start MIDI DSP comparison: " + shownName(program) + ": " +
                                         platform::systemErrorWords(run.startError));
            return 1;
        }
        // Asked to end: the run under way ended through its own shutdown, and none follows it.
        if (run.askedToEnd) {
            // Tested before the exit code, so that a requested end is reported as cancelled and
            // not as a failed run.
            prompter.error(kCaption, std::string("MIDI DSP comparison cancelled: the program was asked to end during "
                                                 "the mididsp=") +
                                         mode + " run" + (mode == std::string("normal") ? "; the full run did not start" : ""));
            return 1;
        }
        if (run.exitCode != 0) {
            prompter.error(kCaption,
                           "A MIDI DSP comparison run failed (exit code " + std::to_string(run.exitCode) + ")");
            return 1;
        }
    }
    std::fputs("MIDI DSP comparison completed. See v39 normal/full CSV files.\n", out);
    return 0;
}

}  // namespace sonnarius::program
