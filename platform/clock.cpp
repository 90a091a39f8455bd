/*
 * Reads the steady, boot and time-stamp clocks and measures the counter's rate. One pair of steady
 * time and counter value is taken during static initialisation and kept; tscTicksPerSecond reads a
 * second pair and divides the counter's advance by the seconds between them. The coarser steady
 * readings are the nanoseconds divided down, the fraction dropped.
 */
#include "platform/clock.h"

#include <x86intrin.h>
#include <chrono>
#include <ctime>

namespace sonnarius {

namespace platform {

std::uint64_t steadyNs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::uint64_t bootTimeMs() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

std::uint64_t readTsc() { return __rdtsc(); }

}  // namespace platform

std::uint64_t nowUs() { return platform::steadyNs() / 1000u; }

std::uint64_t nowMs() { return platform::steadyNs() / 1000000u; }

namespace {
struct TscCalibration {
    std::uint64_t ns;
    std::uint64_t tsc;
};

const TscCalibration& calibration() {
    static const TscCalibration pair{platform::steadyNs(), platform::readTsc()};
    return pair;
}

// Taken during static initialisation so the pair describes the start of the process.
[[maybe_unused]] const TscCalibration& earlyCalibration = calibration();

// From 2^63 up, the value less 2^63 is cast and the top bit set again. The caller passes no
// negative value, whose cast would be undefined.
std::uint64_t toU64(double v) {
    constexpr double twoPow63 = 9223372036854775808.0;
    if (v >= twoPow63) return static_cast<std::uint64_t>(v - twoPow63) | (std::uint64_t{1} << 63);
    return static_cast<std::uint64_t>(v);
}
}  // namespace

std::uint64_t platform::ticksPerSecond(std::uint64_t calibrationNs, std::uint64_t calibrationTicks, std::uint64_t nowNs,
                                       std::uint64_t nowTicks) {
    // The difference is read as signed: a time before the calibration gives negative seconds,
    // hence 0. 6,000,000,000 ticks over 2,000,000,000 ns give 3,000,000,000.
    const double seconds = static_cast<double>(static_cast<std::int64_t>(nowNs - calibrationNs)) / 1e9;
    if (!(seconds > 0.0)) return 0;
    return toU64(static_cast<double>(nowTicks - calibrationTicks) / seconds);
}

std::uint64_t tscTicksPerSecond() {
    const TscCalibration& cal = calibration();
    return platform::ticksPerSecond(cal.ns, cal.tsc, platform::steadyNs(), platform::readTsc());
}

}  // namespace sonnarius
