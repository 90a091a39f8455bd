/*
 * Keeps process-wide streaming state in statics: the counters, a clock override, the use sequence
 * and the full-RAM flags.
 */
#include "player/pages/stream_counters.h"

#include "platform/clock.h"

namespace sonnarius::snstream {
namespace {
std::atomic<std::uint64_t> fakeClockMs{0};
std::atomic<std::uint64_t> useSequence{0};
}  // namespace

StreamCounters& streamCounters() {
    static StreamCounters counters;
    return counters;
}

std::uint64_t streamClockMs() {
    // Loaded once so the check and the result agree; 0 means no override, so time 0 cannot be
    // faked.
    const std::uint64_t fake = fakeClockMs.load(std::memory_order_relaxed);
    return fake != 0 ? fake : nowMs();
}

void setStreamClockForTesting(std::uint64_t ms) { fakeClockMs.store(ms, std::memory_order_relaxed); }

// fetch_add returns the old value, so the first stamp is 1 and 0 means none drawn yet.
std::uint64_t nextStreamUseStamp() { return useSequence.fetch_add(1, std::memory_order_relaxed) + 1; }
std::uint64_t currentStreamUseStamp() { return useSequence.load(std::memory_order_relaxed); }

std::atomic<bool>& fullRamMode() {
    static std::atomic<bool> flag{false};
    return flag;
}
std::atomic<bool>& fullRamReady() {
    static std::atomic<bool> flag{false};
    return flag;
}

}  // namespace sonnarius::snstream
