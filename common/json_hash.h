#pragma once
#include <cstdint>
#include <string>

#include "common/json_value.h"

namespace sonnarius {

// The canonical text of a value, on which the voicing identity rests: null, true, false;
// numbers as %.17g; strings as "s:" + raw bytes; arrays "[" + each element + "," ... "]";
// objects "{" + key ":" value "," ... "}" in key order. Nothing is escaped.
std::string canonicalJsonText(const JsonValue& value);

// Feeds the canonical text into a FNV-1a 64-bit state whose start the caller chooses.
void hashJsonValue(const JsonValue& value, std::uint64_t& state);

}  // namespace sonnarius
