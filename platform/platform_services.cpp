/*
 * Keeps the options fixed at construction and sends debug text to the given sink or, without one,
 * to stderr, where each text is flushed at once.
 */
#include "platform/platform_services.h"

#include <cstdio>
#include <utility>

namespace sonnarius::platform {

PlatformServices::PlatformServices(PlatformOptions options) : options_(std::move(options)) {}

void PlatformServices::debugOutput(std::string_view text) {
    LockGuard lock(debugMutex_);
    if (options_.debugSink != nullptr) {
        options_.debugSink->write(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace sonnarius::platform
