#include "platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>

namespace sonnarius::platform {

bool raiseToRealtimePriority(int priority) {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0) return false;
    const int allowed =
        limit.rlim_cur == RLIM_INFINITY ? sched_get_priority_max(SCHED_FIFO) : static_cast<int>(limit.rlim_cur);
    if (allowed < 1) return false;
    sched_param param{};
    param.sched_priority = std::clamp(priority, 1, allowed);
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

}  // namespace sonnarius::platform
