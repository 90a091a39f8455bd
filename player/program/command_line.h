#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "player/program/run_options.h"

// Reading the player's command line: a pre-pass for cache=, seven positional arguments, then
// key=value options and switches from the eighth argument on.
namespace sonnarius::program {

// The render worker count is bounded here, once, as the command line is read: the steps below hand
// RunOptions::renderWorkers down as it stands (the engine's 1..64 included).
// min(h, 64, max(1, floor(0.8 h))) with h the processors this process may use (below 2 count as 1).
std::uint32_t defaultRenderWorkerCount(std::uint32_t processors);
// 1 for 0, else min(n, min(h, 64)).
std::uint32_t clampRenderWorkerCount(std::uint32_t n, std::uint32_t processors);

// The option tables of the layers below (streaming, loading mode, sample readers): every argument
// of the option pass is offered to them as well, and cache= of the pre-pass too.
class LayerOptionTables {
public:
    virtual ~LayerOptionTables() = default;
    // True when one of the tables knows the argument; a value a table does not take as written
    // is said in `warnings` (when not null).
    virtual bool apply(std::string_view argument, std::vector<std::string>* warnings) = 0;
};

struct CommandLineContext {
    std::uint32_t processors = 1;
    // SONNARIUS_SAMPLE_KEY: the content key without the command line; null when unset.
    const char* environmentKey = nullptr;
    LayerOptionTables* layers = nullptr;  // null: the layers' options are not read
};

inline constexpr std::string_view kInvalidSampleKey = "Invalid WAX samplekey: 64 hexadecimal digits required";

struct ParsedCommandLine {
    RunOptions options;
    // Why the content key was refused (the start ends with exit code 1); empty when none was.
    std::string sampleKeyError;
    // The first value that cannot mean what its option asks ("liveport=70000: ..."); the start
    // ends with exit code 2 and the usage. Empty when none.
    std::string malformed;
    // Arguments from the eighth on that no option knows (a misspelt key, "fullram=true"), in
    // their order; the start goes on without them and says so. With no layers' tables given,
    // their options count as unknown too.
    std::vector<std::string> unknownArguments;
    // What the reading did not take as written, each a warning naming the argument (a value
    // raised to its option's least, text after a number, a value that is no number, a filter word
    // forcefilter= does not know), in the order of the arguments.
    std::vector<std::string> notes;
};

// The warning for one argument no option knows.
std::string unknownArgumentWarning(std::string_view argument);

// All three passes over `args` (args[0] is the program path).
ParsedCommandLine readCommandLine(std::span<const std::string> args, const CommandLineContext& context);

// One key=value option or switch of the option pass into `options` (and the layers' tables), as
// the player reads it; false when neither the run options nor a layer knows it. A content key
// given this way is not read; a known option with a value out of its range sets `malformed` (the
// message naming it), one whose value is not taken as written adds a warning to `warnings` (when
// not null). sntool render takes the player's options through this.
bool readRunOption(std::string_view argument, RunOptions& options, const CommandLineContext& context,
                   std::string& malformed, std::vector<std::string>* warnings = nullptr);

// Whether any argument after the program path is exactly "mididsp=compare".
bool asksForMidiDspComparison(std::span<const std::string> args);

}  // namespace sonnarius::program
