#pragma once
#include <cstdint>

namespace sonnarius {

// Steady-clock microseconds; origin arbitrary. Safe on the audio path.
std::uint64_t nowUs();
// Steady-clock milliseconds; origin arbitrary. Safe on the audio path.
std::uint64_t nowMs();
// Time-stamp-counter ticks per second measured since the first call; 0 while no time has passed.
std::uint64_t tscTicksPerSecond();

namespace platform {
// Milliseconds since boot (suspend included), the tick count of the start-up log.
std::uint64_t bootTimeMs();
// Steady-clock nanoseconds.
std::uint64_t steadyNs();
// The processor's time-stamp counter.
std::uint64_t readTsc();
// Counter ticks per second between a calibration pair and a later pair of (steady ns, ticks);
// 0 when no time has passed.
std::uint64_t ticksPerSecond(std::uint64_t calibrationNs, std::uint64_t calibrationTicks, std::uint64_t nowNs,
                             std::uint64_t nowTicks);
}  // namespace platform

}  // namespace sonnarius
