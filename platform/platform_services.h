#pragma once
#include <optional>
#include <string_view>

#include "common/mutex.h"
#include "platform/debug_sink.h"
#include "platform/memory_status.h"

// The platform layer's process-wide state: the debugger output and how the machine answers for
// its memory and its file systems. The program's entry makes one before anything else and
// installs it (sonnarius::Installed) for its lifetime.
namespace sonnarius::platform {

struct PlatformOptions {
    DebugSink* debugSink = nullptr;            // null: stderr
    std::optional<MemoryStatus> memoryStatus;  // queryMemoryStatus answers this instead of the system
};

class PlatformServices {
public:
    explicit PlatformServices(PlatformOptions options = {});
    PlatformServices(const PlatformServices&) = delete;
    PlatformServices& operator=(const PlatformServices&) = delete;

    // One text to the sink or stderr; texts from several threads never interleave.
    void debugOutput(std::string_view text);

    const std::optional<MemoryStatus>& fixedMemoryStatus() const { return options_.memoryStatus; }

private:
    Mutex debugMutex_;
    const PlatformOptions options_;
};

}  // namespace sonnarius::platform
