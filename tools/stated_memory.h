#pragma once
#include <optional>

#include "common/installed.h"
#include "platform/platform_services.h"
#include "tools/command_registry.h"

// --ram-free GIB of the commands that keep recordings in memory (render, load-organ, export,
// stream-sim): the memory taken as free in place of what the machine has now, for the refusal of a
// load larger than it (player/loading/resident_memory.h) and every other memory decision of the
// command's run; also how a test states a machine without a real one of that size.
namespace sonnarius::tool {

class StatedMemory {
public:
    // Takes --ram-free from `args` (a UsageError when it is no number from 0 to 1e6).
    explicit StatedMemory(Args& args);
    StatedMemory(const StatedMemory&) = delete;
    StatedMemory& operator=(const StatedMemory&) = delete;

private:
    std::optional<platform::PlatformServices> services_;
    std::optional<Installed<platform::PlatformServices>> installed_;
};

}  // namespace sonnarius::tool
