#pragma once
#include <string>

#include "player/samples/sample_key.h"

namespace sonnarius::tool {

// The sample key of a --key option: a malformed key is a command-line error (exit 2).
samples::SampleKeyBytes keyOption(const std::string& text);

}  // namespace sonnarius::tool
