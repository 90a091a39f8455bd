#pragma once
#include <cstdint>

// The clocks of a series: one monotonic clock in nanoseconds for every tick of telemetry, trace
// and judging (a counter frequency of 1e9), and the wall clock for the disturbance table. Tests
// and the host simulator pass a virtual clock. Any thread.
namespace sonnarius::measure {

class SeriesClock {
public:
    virtual ~SeriesClock() = default;
    virtual std::int64_t monotonicNs() const = 0;
    // System time in 100-ns units since 1970-01-01 UTC.
    virtual std::int64_t wallTime100ns() const = 0;
};

class SystemSeriesClock final : public SeriesClock {
public:
    std::int64_t monotonicNs() const override;
    std::int64_t wallTime100ns() const override;
};

// A clock that moves only when told to; the wall clock follows it from a fixed start.
class VirtualSeriesClock final : public SeriesClock {
public:
    explicit VirtualSeriesClock(std::int64_t startNs = 1'000'000'000) : now_(startNs) {}
    std::int64_t monotonicNs() const override { return now_; }
    std::int64_t wallTime100ns() const override { return 17'000'000'000'000'000 + now_ / 100; }
    void advance(std::int64_t ns) { now_ += ns; }
    void set(std::int64_t ns) { now_ = ns; }

private:
    std::int64_t now_;
};

}  // namespace sonnarius::measure
