#pragma once
#include <string>

#include "player/pages/stream_options.h"
#include "player/program/run_options.h"
#include "player/samples/sample_read_options.h"

// The player's fixed texts: the usage of --help and the start log's mode line. Pure functions;
// any thread.
namespace sonnarius::program {

// The usage text of --help.
std::string playerUsage();

// The start log's first line after the tick count: "mode=...; midi_file_configured=...; ...".
std::string startLogModeLine(const RunOptions& options, const RunState& state, const samples::SampleReadOptions& reads,
                             const snstream::StreamSettings& stream);

}  // namespace sonnarius::program
