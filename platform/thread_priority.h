#pragma once
#include <string>

namespace sonnarius::platform {

// A thread's scheduling class as the system holds it: its policy (SCHED_OTHER, SCHED_BATCH,
// SCHED_IDLE, SCHED_FIFO, SCHED_RR, ...), its real-time priority (0 outside SCHED_FIFO and
// SCHED_RR) and its nice value.
struct ThreadClass {
    int policy = 0;
    int priority = 0;
    int nice = 0;
};

// The calling thread's class (three system calls). Any thread, but not per block of the audio path.
ThreadClass currentThreadClass();

// The class in the system's own words, as it is: "SCHED_FIFO priority 70", "SCHED_RR priority 5",
// "SCHED_OTHER nice 0", "SCHED_BATCH nice 19", "SCHED_IDLE" (which has no use for a nice value),
// "SCHED_DEADLINE", "scheduling policy <n>" for one this system does not name.
std::string schedulingClassText(const ThreadClass& threadClass);

// Moves the calling thread to SCHED_FIFO at `priority`: as asked where the system allows it
// (CAP_SYS_NICE, or an RLIMIT_RTPRIO at least that high), else at the highest priority
// RLIMIT_RTPRIO allows; false when neither is allowed or the kernel refuses. Never fatal: the
// caller logs once.
bool raiseToRealtimePriority(int priority);

// Whether a thread of this process may take a real-time scheduling class at all: a short-lived
// thread tries the lowest SCHED_FIFO priority. Not on a real-time thread (it starts a thread).
bool realtimeSchedulingAllowed();

}  // namespace sonnarius::platform
