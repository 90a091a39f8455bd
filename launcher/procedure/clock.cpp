/*
 * Gives callers of Clock real time: seconds from the steady clock, and sleeps that return at once
 * for zero, negative or NaN durations.
 */
#include "launcher/procedure/clock.h"

#include <chrono>
#include <thread>

namespace sonnarius::procedure {

double SteadyClock::nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SteadyClock::sleepFor(double seconds) {
    if (seconds > 0.0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace sonnarius::procedure
