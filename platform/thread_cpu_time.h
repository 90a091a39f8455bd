#pragma once
#include <cstdint>

namespace sonnarius::platform {

// CPU time the calling thread has used, in nanoseconds (0 when it cannot be read).
std::uint64_t threadCpuTimeNs();

}  // namespace sonnarius::platform
