#pragma once
#include <atomic>
#include <chrono>
#include <thread>

#include "launcher/procedure/clock.h"

namespace sonnarius::fixtures {

// The steady clock run `speedup` times faster: a disk test of a few "seconds" reads a real file
// for a fraction of that. A held clock keeps whoever sleeps on it asleep until it is let go, so
// that a test can look at a run where it stands, however slowly it gets there. Safe from several
// threads.
class ScaledClock final : public procedure::Clock {
public:
    explicit ScaledClock(double speedup) : speedup_(speedup), origin_(std::chrono::steady_clock::now()) {}
    double nowSeconds() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count() * speedup_;
    }
    void sleepFor(double seconds) override {
        if (seconds > 0.0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds / speedup_));
        while (held_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void hold() { held_.store(true); }
    void letGo() { held_.store(false); }

private:
    double speedup_;
    std::chrono::steady_clock::time_point origin_;
    std::atomic<bool> held_{false};
};

}  // namespace sonnarius::fixtures
