#include "platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <thread>

namespace sonnarius::platform {

bool raiseToRealtimePriority(int priority) {
    sched_param param{};
    param.sched_priority = std::clamp(priority, 1, sched_get_priority_max(SCHED_FIFO));
    // A capable process (CAP_SYS_NICE) gets what it asks whatever its limit says.
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return true;
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur < 1) return false;
    param.sched_priority = std::min(param.sched_priority, static_cast<int>(limit.rlim_cur));
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

bool realtimeSchedulingAllowed() {
    bool allowed = false;
    std::thread probe([&allowed] {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();
    return allowed;
}

}  // namespace sonnarius::platform
