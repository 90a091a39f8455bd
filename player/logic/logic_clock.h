#pragma once
#include <atomic>
#include <cstdint>

namespace sonnarius::logic {

// The one source of logic time, shared by the bridge and the block callback. Without timed rules
// or analog properties logic time only has to grow, so it counts steps (1, 2, 3, ...) and a run
// replays identically; with them it follows the steady clock in microseconds since creation.
class LogicClock {
public:
    LogicClock();
    // A clock whose steady-clock origin is `startNs` rather than the moment of its creation.
    explicit LogicClock(std::uint64_t startNs);

    void setRealTime(bool on) { realTime_.store(on, std::memory_order_relaxed); }
    bool realTime() const { return realTime_.load(std::memory_order_relaxed); }

    std::uint64_t now();

private:
    std::atomic<bool> realTime_{false};
    std::atomic<std::uint64_t> steps_{0};
    std::uint64_t startNs_;
};

}  // namespace sonnarius::logic
