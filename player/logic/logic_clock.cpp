/*
 * Hands out logic time as elapsed microseconds or a step count, choosing by the mode at each call.
 */
#include "player/logic/logic_clock.h"

#include "platform/clock.h"

namespace sonnarius::logic {

LogicClock::LogicClock() : startNs_(platform::steadyNs()) {}

LogicClock::LogicClock(std::uint64_t startNs) : startNs_(startNs) {}

std::uint64_t LogicClock::now() {
    if (realTime()) {
        const std::uint64_t ns = platform::steadyNs();
        // Testing first keeps the unsigned subtraction from wrapping.
        return ns > startNs_ ? (ns - startNs_) / 1000 : 0;
    }
    return steps_.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace sonnarius::logic
