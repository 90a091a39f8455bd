#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "player/program/command_line.h"
#include "player/program/run_options.h"

// The player's options (the KEY=VALUE words of its command line) as the sntool commands that take
// them read them. The player applies every option it knows. A command applies only those the table
// of command_options.cpp says it applies, through the player's own reader (its ranges, fallbacks,
// warnings and refusals), and refuses every other one by name with why: an option a command takes
// is never one it passes over. An option added to the player is refused by every command until its
// row says which apply it. Main thread, before anything is read or loaded.
namespace sonnarius::program {

// The commands that read the player's options.
enum class OptionCommand : std::uint8_t { render, smf };

// What the table says of one argument the player's reader knows, for `command`.
struct OptionUse {
    bool applied = false;
    std::string_view why;  // why the command refuses it (empty when applied)
};
OptionUse optionUse(OptionCommand command, std::string_view argument);

// The command's name as its refusals say it ("sntool render").
std::string_view optionCommandName(OptionCommand command);

// One argument of `command`'s command line: read into `options` (and the layers' records of
// `context`) as the player reads it when the command applies it; else nothing is read and the
// refusal names the argument and why: "unknown player option \"x=1\"" for one the player does not
// know, "the player's option \"record=a.wav\" is not applied by sntool render: --out OUT.wav is the
// render's recording" for one the command does not apply. Empty when it was read. `malformed` and
// `warnings` as readRunOption gives them.
std::string readCommandOption(OptionCommand command, std::string_view argument, RunOptions& options,
                              const CommandLineContext& context, std::string& malformed,
                              std::vector<std::string>* warnings = nullptr);

// The keys of the table's rows ("speed=", a whole switch "stressdsp=1"), each with an argument the
// player's reader takes for it: for the test that every row names an option the player knows.
struct OptionRowSample {
    std::string_view key;
    std::string argument;
};
std::vector<OptionRowSample> optionRowSamples();

}  // namespace sonnarius::program
