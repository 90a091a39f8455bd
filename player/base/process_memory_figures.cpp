/*
 * Keeps the latest recorded reading and the running peaks in separate relaxed atomics, so a reader
 * may pair figures of two different samples.
 */
#include "player/base/process_memory_figures.h"

namespace sonnarius::base {

namespace {
void raise(std::atomic<std::uint64_t>& peak, std::uint64_t value) {
    std::uint64_t seen = peak.load(std::memory_order_relaxed);
    // A failed exchange refreshes `seen`, so the loop ends once another thread has stored an equal
    // or higher peak.
    while (seen < value && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {}
}
}  // namespace

void ProcessMemoryFigures::apply(const platform::ProcessMemoryReading& reading, bool record) {
    if (record) {
        recordedWorkingSet_.exchange(reading.workingSetBytes, std::memory_order_relaxed);
        recordedPrivate_.exchange(reading.privateBytes, std::memory_order_relaxed);
    }
    raise(peakWorkingSet_, reading.workingSetBytes);
    raise(peakPrivate_, reading.privateBytes);
}

}  // namespace sonnarius::base
