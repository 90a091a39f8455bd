#pragma once

namespace sonnarius::platform {

// Moves the calling thread to SCHED_FIFO at `priority` (clamped to what RLIMIT_RTPRIO allows);
// false when the limit forbids it or the kernel refuses. Never fatal: the caller logs once.
bool raiseToRealtimePriority(int priority);

}  // namespace sonnarius::platform
