/*
 * Reads the platform's steady clock and the system's realtime clock for a series.
 */
#include "player/measure/series_clock.h"

#include <time.h>

#include "platform/clock.h"

namespace sonnarius::measure {

std::int64_t SystemSeriesClock::monotonicNs() const { return static_cast<std::int64_t>(platform::steadyNs()); }

std::int64_t SystemSeriesClock::wallTime100ns() const {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // 1 s and 250 ns give 10,000,002; the part below 100 ns is dropped.
    return static_cast<std::int64_t>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
}

}  // namespace sonnarius::measure
