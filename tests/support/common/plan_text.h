#pragma once
#include <string>

namespace sonnarius::fixtures {

// The plan lines `base` with `extra` after them; a key `extra` gives again is taken from `extra`
// alone (the base line becomes a comment, so that line numbers stay), since a plan gives each key
// once.
std::string planWith(const std::string& base, const std::string& extra);

}  // namespace sonnarius::fixtures
