#include "player/measure/cpu_load.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "platform/clock.h"
#include "platform/cpu_topology.h"
#include "platform/process_memory.h"

namespace sonnarius::measure {

namespace {

constexpr std::uint64_t kIntervalNs = 250'000'000;

// The first line of /proc/stat: busy and total jiffies of all processors; false when unreadable.
bool readSystemTimes(std::uint64_t& busy, std::uint64_t& total) {
    std::FILE* f = std::fopen("/proc/stat", "re");
    if (f == nullptr) return false;
    unsigned long long v[8] = {};
    const int n = std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4],
                              &v[5], &v[6], &v[7]);
    std::fclose(f);
    if (n < 4) return false;
    total = 0;
    for (const unsigned long long x : v) total += x;
    busy = total - v[3] - v[4];  // idle and waiting for I/O are not busy
    return true;
}

std::uint64_t processCpuNs() {
    timespec ts{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace

int threadCpuClock(std::int32_t tid) {
    // The kernel's number of a thread's processor-time clock: the id inverted and shifted, with
    // the per-thread and scheduler-time bits.
    return static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);
}

std::uint64_t threadCpuNs(std::int32_t tid) {
    timespec ts{};
    if (tid <= 0 || ::clock_gettime(threadCpuClock(tid), &ts) != 0) return 0;
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

bool CpuLoadSampler::sample(std::int32_t callbackThread) {
    const std::uint64_t now = platform::steadyNs();
    if (lastWallNs_ != 0 && now - lastWallNs_ < kIntervalNs) return false;
    if (callbackThread != 0 && callbackThread != callbackThread_) {
        callbackThread_ = callbackThread;
        lastCallbackNs_ = 0;
    }
    const std::uint64_t processNs = processCpuNs();
    const std::uint64_t callbackNs = threadCpuNs(callbackThread_);
    std::uint64_t busy = 0, total = 0;
    const bool system = readSystemTimes(busy, total);
    if (lastWallNs_ != 0) {
        // A share of the whole machine, as the system's load beside it.
        const double wall = static_cast<double>(now - lastWallNs_) * platform::onlineProcessorCount();
        process_ = wall > 0.0 ? static_cast<double>(processNs - lastProcessNs_) * 100.0 / wall : 0.0;
        if (system && total > lastTotal_)
            system_ = static_cast<double>(busy - lastBusy_) * 100.0 / static_cast<double>(total - lastTotal_);
        if (lastCallbackNs_ != 0 && callbackNs >= lastCallbackNs_)
            callbackCore_ = static_cast<double>(callbackNs - lastCallbackNs_) * 100.0 /
                            static_cast<double>(now - lastWallNs_);
    }
    // The anonymous bytes from the process's status, not smaps_rollup: that walks every mapping
    // (a loaded organ has thousands), some 9 ms a read, four times a second.
    if (const auto anonymous = platform::readAnonymousBytes()) privateBytes_ = *anonymous;
    lastCallbackNs_ = callbackNs;
    lastWallNs_ = now;
    lastProcessNs_ = processNs;
    if (system) {
        lastBusy_ = busy;
        lastTotal_ = total;
    }
    return true;
}

}  // namespace sonnarius::measure
