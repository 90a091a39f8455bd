#pragma once

namespace sonnarius::platform {

// Moves the calling thread to SCHED_FIFO at `priority`: as asked where the system allows it
// (CAP_SYS_NICE, or an RLIMIT_RTPRIO at least that high), else at the highest priority
// RLIMIT_RTPRIO allows; false when neither is allowed or the kernel refuses. Never fatal: the
// caller logs once.
bool raiseToRealtimePriority(int priority);

// Whether a thread of this process may take a real-time scheduling class at all: a short-lived
// thread tries the lowest SCHED_FIFO priority. Not on a real-time thread (it starts a thread).
bool realtimeSchedulingAllowed();

}  // namespace sonnarius::platform
