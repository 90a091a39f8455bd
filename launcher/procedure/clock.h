#pragma once

// The time source of the simulation's waits and the disk tests: the steady clock in the program,
// a virtual clock in tests, so that a whole simulated procedure runs in no real time.
namespace sonnarius::procedure {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds on a monotonic scale with an arbitrary origin. Any thread.
    virtual double nowSeconds() = 0;
    // Lets `seconds` pass for the calling thread.
    virtual void sleepFor(double seconds) = 0;
};

// The steady clock and real sleeps.
class SteadyClock final : public Clock {
public:
    double nowSeconds() override;
    void sleepFor(double seconds) override;
};

// Time passes only when someone sleeps: a sleep moves the clock on at once. For one thread.
class VirtualClock final : public Clock {
public:
    double nowSeconds() override { return now_; }
    void sleepFor(double seconds) override {
        if (seconds > 0.0) now_ += seconds;
    }

private:
    double now_ = 0.0;
};

}  // namespace sonnarius::procedure
