/*
 * Sends each text either to the sink set for the process or to stderr, with one mutex around both
 * the choice and the write. The mutex is not recursive, so a sink must not call debugOutput
 * itself.
 */
#include "platform/debug_sink.h"

#include <cstdio>
#include <mutex>

namespace sonnarius {

namespace {
std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}
DebugSink& currentSink() {
    static DebugSink sink;
    return sink;
}
}  // namespace

void debugOutput(std::string_view text) {
    std::lock_guard lock(sinkMutex());
    if (currentSink()) {
        currentSink()(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

DebugSink setDebugSink(DebugSink sink) {
    std::lock_guard lock(sinkMutex());
    DebugSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

}  // namespace sonnarius
