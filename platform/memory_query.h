#pragma once
#include "platform/memory_status.h"

// This machine's memory, as the loader plans with it. Any thread.
namespace sonnarius::platform {

// MemAvailable and MemTotal of /proc/meminfo combined with the cgroup v2 limit of this
// process: whichever leaves less wins. An installed PlatformServices made with a memory status
// answers that instead.
MemoryStatus queryMemoryStatus();

}  // namespace sonnarius::platform
