#pragma once
#include <string>

#include "player/loading/load_config.h"
#include "player/pages/stream_options.h"
#include "player/samples/sample_read_options.h"

// The records the player's loading, streaming and sample-reading options fill, as text: one
// "[record]" heading each, then every field as "name=value" (switches 0 or 1, numbers in decimal),
// so that a reader sees where each option arrived. A field goes by the name the player's option
// list gives it (streamGrace, headRelease, waxBlockCache, ...), which is the code's field name
// unless that one carries its unit or its role.
namespace sonnarius::loading {

std::string optionRecordsText(const snstream::StreamSettings& stream, const snstream::LoadOptionFlags& load,
                              const LoadConfig& config, const samples::SampleReadOptions& reads);

}  // namespace sonnarius::loading
