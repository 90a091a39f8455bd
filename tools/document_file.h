#pragma once
#include <string>

#include "common/json_value.h"

namespace sonnarius::tool {

// A document as the player reads it (base::readDocument): its refusal names the file ("<path>
// is larger than 67108864 bytes, the most a document may have").
std::string readDocumentFile(const std::string& path);

// The document read so and parsed as JSON by the generic reader; a parse failure names the file
// too: "<path>: Unterminated string at JSON offset 300".
JsonValue parseDocumentFile(const std::string& path);

}  // namespace sonnarius::tool
