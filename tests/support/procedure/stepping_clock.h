#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "launcher/procedure/clock.h"

namespace sonnarius::fixtures {

// A clock that moves only as it is read: every reading moves it on by `step` seconds, and a sleep
// lasts until another thread has read it since the sleeper last did. A timed test whose worker
// threads read the clock around each piece of work (the disk tests' readers) then finds work in
// every one of its seconds, however slowly a loaded machine runs those threads; the thread that
// sleeps between its own readings (the test's progress loop) cannot run the time out alone. A
// sleeper that nobody else wakes within a minute lets its time pass by itself. Safe from several
// threads; meant for one clock at a time per thread.
class SteppingClock final : public procedure::Clock {
public:
    explicit SteppingClock(double step) : step_(step) {}
    double nowSeconds() override {
        const std::uint64_t reading = readings_.fetch_add(1) + 1;
        ownLastReading() = reading;
        return static_cast<double>(reading) * step_;
    }
    void sleepFor(double seconds) override {
        const auto patience = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (readings_.load() == ownLastReading()) {
            if (std::chrono::steady_clock::now() >= patience) {
                readings_.fetch_add(static_cast<std::uint64_t>(seconds / step_) + 1);
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

private:
    static std::uint64_t& ownLastReading() {
        thread_local std::uint64_t reading = 0;
        return reading;
    }
    const double step_;
    std::atomic<std::uint64_t> readings_{0};
};

}  // namespace sonnarius::fixtures
