#pragma once
#include <cstdint>

// The processor load of the system and of this process, in percent of all processors, sampled
// at most every 250 ms from /proc/stat and the process's CPU clock; the share of one processor
// the audio callback thread used; the process's private bytes (its anonymous resident and
// swapped bytes, which a read of its status gives cheaply). Audio worker thread.
namespace sonnarius::measure {

class CpuLoadSampler {
public:
    // Takes a new sample when 250 ms have passed since the last; returns whether it did.
    // `callbackThread`: the kernel id of the thread that runs the audio callback (0: unknown).
    // The first sample, and the first after the callback thread changed, only set the start.
    bool sample(std::int32_t callbackThread = 0);
    double systemPercent() const { return system_; }
    double processPercent() const { return process_; }
    double callbackCorePercent() const { return callbackCore_; }
    std::uint64_t privateBytes() const { return privateBytes_; }

private:
    std::uint64_t lastWallNs_ = 0;
    std::uint64_t lastProcessNs_ = 0;
    std::uint64_t lastBusy_ = 0, lastTotal_ = 0;
    std::int32_t callbackThread_ = 0;
    std::uint64_t lastCallbackNs_ = 0;  // 0: not read yet
    double system_ = 0.0, process_ = 0.0, callbackCore_ = 0.0;
    std::uint64_t privateBytes_ = 0;
};

// The processor-time clock of another thread of this process (a clockid_t), by its kernel id.
int threadCpuClock(std::int32_t tid);
// The processor time another thread of this process has used (0 when it has gone). Any thread.
std::uint64_t threadCpuNs(std::int32_t tid);

}  // namespace sonnarius::measure
