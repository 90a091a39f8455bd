#pragma once
#include <cstdint>

// The processor load of the system and of this process, in percent of all processors, sampled
// at most every 250 ms from /proc/stat and the process's CPU clock. Audio worker thread.
namespace sonnarius::measure {

class CpuLoadSampler {
public:
    // Takes a new sample when 250 ms have passed since the last; returns whether it did.
    bool sample();
    double systemPercent() const { return system_; }
    double processPercent() const { return process_; }

private:
    std::uint64_t lastWallNs_ = 0;
    std::uint64_t lastProcessNs_ = 0;
    std::uint64_t lastBusy_ = 0, lastTotal_ = 0;
    double system_ = 0.0, process_ = 0.0;
};

}  // namespace sonnarius::measure
