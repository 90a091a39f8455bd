#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

#include "launcher/procedure/clock.h"
#include "tests/support/polling/poll.h"

namespace sonnarius::fixtures {

// A clock that moves only as it is read, and no further than its sleeper lets it. Every reading
// moves it on by `step` seconds up to a gate; a sleep waits until another thread has read the
// clock since the sleeper last did, then opens the gate by the seconds slept. A timed test whose
// worker threads read the clock around each piece of work (the disk tests' readers) then finds
// work in every one of its seconds, however slowly a loaded machine runs those threads, and the
// thread that sleeps between its readings (the test's progress loop) sees each of its intervals:
// neither can run the time out alone. Until the first sleep the clock stands at its first step. A
// sleeper that nobody else wakes within a minute lets its time pass by itself. Safe from several
// threads; meant for one clock at a time per thread.
class SteppingClock final : public procedure::Clock {
public:
    explicit SteppingClock(double step) : step_(step) {}
    double nowSeconds() override {
        ownLastReading() = readings_.fetch_add(1) + 1;
        std::uint64_t ticks = ticks_.load();
        while (ticks < gate_.load()) {
            if (ticks_.compare_exchange_weak(ticks, ticks + 1)) {
                ++ticks;
                break;
            }
        }
        return static_cast<double>(ticks) * step_;
    }
    void sleepFor(double seconds) override {
        const auto opened = static_cast<std::uint64_t>(std::ceil(std::max(seconds, 0.0) / step_));
        const std::uint64_t own = ownLastReading();
        if (!pollUntil([&] { return readings_.load() != own; }, std::chrono::minutes(1), std::chrono::microseconds(100)))
            ticks_.fetch_add(opened);
        gate_.fetch_add(opened);
    }

private:
    static std::uint64_t& ownLastReading() {
        thread_local std::uint64_t reading = 0;
        return reading;
    }
    const double step_;
    std::atomic<std::uint64_t> readings_{0};
    std::atomic<std::uint64_t> ticks_{0};
    std::atomic<std::uint64_t> gate_{1};
};

}  // namespace sonnarius::fixtures
