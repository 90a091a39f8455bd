/*
 * Reads, changes and words the calling thread's scheduling through the kernel. Raising tries the
 * asked priority first and the process's limit second. Reading fills a ThreadClass by separate
 * calls, a failed one leaving its field at a default, and the text is made from that value alone.
 * The permission probe runs on a thread of its own, so the caller's class stays as it was.
 */
#include "platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace sonnarius::platform {

bool raiseToRealtimePriority(int priority) {
    sched_param param{};
    // Linux's SCHED_FIFO range is 1 to 99: a request for 150 becomes 99, one for 0 becomes 1.
    param.sched_priority = std::clamp(priority, 1, sched_get_priority_max(SCHED_FIFO));
    // A capable process (CAP_SYS_NICE) gets what it asks whatever its limit says.
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return true;
    rlimit limit{};
    // An infinite limit cannot be what refused the first try, and 0 permits no real-time priority,
    // so neither gets a second.
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur < 1) return false;
    // Asked for 70 under a limit of 50, the second try is for 50.
    param.sched_priority = std::min(param.sched_priority, static_cast<int>(limit.rlim_cur));
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

ThreadClass currentThreadClass() {
    ThreadClass c;
    const int policy = ::sched_getscheduler(0);
    // A policy read back may carry the reset-on-fork flag beside it.
    c.policy = policy < 0 ? SCHED_OTHER : policy & ~SCHED_RESET_ON_FORK;
    sched_param param{};
    if (::sched_getparam(0, &param) == 0) c.priority = param.sched_priority;
    // -1 is a nice value too: only errno tells a failure.
    errno = 0;
    // On Linux each thread has its own nice value, hence the thread id here.
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    c.nice = errno == 0 ? nice : 0;
    return c;
}

std::string schedulingClassText(const ThreadClass& c) {
    switch (c.policy) {
        case SCHED_FIFO: return "SCHED_FIFO priority " + std::to_string(c.priority);
        case SCHED_RR: return "SCHED_RR priority " + std::to_string(c.priority);
        case SCHED_OTHER: return "SCHED_OTHER nice " + std::to_string(c.nice);
        case SCHED_BATCH: return "SCHED_BATCH nice " + std::to_string(c.nice);
        case SCHED_IDLE: return "SCHED_IDLE";
#ifdef SCHED_DEADLINE
        case SCHED_DEADLINE: return "SCHED_DEADLINE";
#endif
        default: return "scheduling policy " + std::to_string(c.policy);
    }
}

bool realtimeSchedulingAllowed() {
    bool allowed = false;
    std::thread probe([&allowed] {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    });
    // The join also orders the probe's write before the read below, so a plain bool is enough.
    probe.join();
    return allowed;
}

}  // namespace sonnarius::platform
