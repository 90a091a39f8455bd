#pragma once
#include <string>

#include "player/loading/player_options.h"
#include "player/program/run_options.h"

namespace sonnarius::program {

// Every field of the run options as "name=value" lines under the field's own name: switches as 0
// or 1, numbers in their shortest exact decimal form, texts as given, unset values empty; the
// content key only as "given" (never its digits). renderWorkers and dspMode come last.
std::string runOptionsText(const RunOptions& options);

// Every record the command line fills, each under its heading: "[run]" and the run options, the
// stream, loading and sample-reading records, then the engine's records as the engine assembly
// builds them. Any thread, once the command line was read into them.
std::string optionRecordsReport(const RunOptions& options, const loading::PlayerOptionRecords& records);

}  // namespace sonnarius::program
