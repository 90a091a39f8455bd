#include "platform/system_error.h"

#include <cstring>

namespace sonnarius::platform {

std::string systemErrorText(int error) {
    char buffer[256];
    // The GNU form returns the text, which may or may not be the buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

std::string systemErrorWords(int error) {
    return "system error " + std::to_string(error) + " (" + systemErrorText(error) + ")";
}

}  // namespace sonnarius::platform
