#include "common/realtime.h"

#include <unistd.h>
#include <cstdlib>
#include <cstring>

namespace sonnarius {

// Weak, so that the guard of the test programs can replace it with one that counts.
__attribute__((weak)) void realtimeViolation(const char* what) noexcept {
    // No allocation and no stdio lock here: this runs where neither is allowed.
    static const char prefix[] = "sonnarius: real-time violation: ";
    static const char suffix[] = " inside a real-time section\n";
    [[maybe_unused]] ssize_t w = ::write(2, prefix, sizeof prefix - 1);
    w = ::write(2, what, std::strlen(what));
    w = ::write(2, suffix, sizeof suffix - 1);
    std::abort();
}

}  // namespace sonnarius
