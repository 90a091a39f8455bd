#pragma once
#include <string>

namespace sonnarius::tool {

// The bytes of a document the player reads with readFileContents: a directory is refused as
// "cannot read <path>: Is a directory", and the player's own message for a file it cannot open
// gets the path after it on the same line.
std::string readDocumentFile(const std::string& path);

}  // namespace sonnarius::tool
