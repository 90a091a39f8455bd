#pragma once
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "player/program/window_sink.h"

// mididsp=compare: the player runs itself twice, with "mididsp=normal" and then "mididsp=full",
// so the two benchmark tables can be compared; a recording goes to one file per mode.
namespace sonnarius::program {

// The child's arguments for `mode`: the parent's (args[0] first) without "mididsp=compare",
// "record=" with "_<mode>" before the file name's extension, and "mididsp=<mode>" last.
std::vector<std::string> comparisonChildArguments(std::span<const std::string> args, const std::string& mode);

// Runs the "normal" child, then (only when it succeeded) the "full" child. Exit code 0 after both
// succeeded (the completion text goes to `out`), else 1 with the error box.
int runMidiDspComparison(std::span<const std::string> args, const std::filesystem::path& program, Prompter& prompter,
                         std::FILE* out);

}  // namespace sonnarius::program
