#pragma once
#include <string>

namespace sonnarius::logic {

// One error message of reading, validating or compiling a logic document.
struct Diagnostic {
    std::string message;
};

}  // namespace sonnarius::logic
