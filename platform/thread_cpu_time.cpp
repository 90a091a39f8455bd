/*
 * Folds the thread CPU clock's seconds and nanoseconds into one count: 2 s and 5 ns give
 * 2000000005.
 */
#include "platform/thread_cpu_time.h"

#include <ctime>

namespace sonnarius::platform {

std::uint64_t threadCpuTimeNs() {
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace sonnarius::platform
