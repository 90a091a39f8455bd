#pragma once
#include <atomic>
#include <cstdint>

#include "platform/clock.h"
#include "player/pages/stream_counters.h"

namespace sonnarius::fixtures {

// A stream clock that stands still until the test moves it; set to 0 it follows the steady clock
// (for tests whose holds and pruning must expire by themselves).
class ManualStreamClock : public snstream::StreamClock {
public:
    explicit ManualStreamClock(std::uint64_t ms) : ms_(ms) {}
    std::uint64_t nowMs() const override {
        const std::uint64_t ms = ms_.load(std::memory_order_relaxed);
        return ms != 0 ? ms : sonnarius::nowMs();
    }
    void set(std::uint64_t ms) { ms_.store(ms, std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> ms_;
};

}  // namespace sonnarius::fixtures
