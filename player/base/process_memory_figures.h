#pragma once
#include "platform/process_memory.h"

#include <atomic>
#include <cstdint>

// The process's memory use as the start-up table, the main window and the benchmark tables
// report it: the values of the last recording sample and the peaks of every sample
// (process_memory_sampling.h takes the samples).
namespace sonnarius::base {

class ProcessMemoryFigures {
public:
    // Stores the reading as the recorded values when `record` is set; raises the peaks either way.
    // Safe from any thread.
    void apply(const platform::ProcessMemoryReading& reading, bool record);

    std::uint64_t recordedWorkingSet() const { return recordedWorkingSet_.load(std::memory_order_relaxed); }
    std::uint64_t recordedPrivateBytes() const { return recordedPrivate_.load(std::memory_order_relaxed); }
    std::uint64_t peakWorkingSet() const { return peakWorkingSet_.load(std::memory_order_relaxed); }
    std::uint64_t peakPrivateBytes() const { return peakPrivate_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> recordedWorkingSet_{0};
    std::atomic<std::uint64_t> recordedPrivate_{0};
    std::atomic<std::uint64_t> peakWorkingSet_{0};
    std::atomic<std::uint64_t> peakPrivate_{0};
};

}  // namespace sonnarius::base
