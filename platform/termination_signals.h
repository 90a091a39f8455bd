#pragma once
#include <chrono>

// The signals that ask a program to end as something a thread waits for: SIGTERM, SIGINT (Ctrl-C),
// SIGHUP (its terminal closed) and SIGQUIT (Ctrl-\) are blocked and read from a signalfd, so no
// handler runs and the program ends through its ordinary shutdown, removing what it would remove
// at a normal end. SIGPIPE is ignored meanwhile: a write into a pipe whose reader left fails
// with EPIPE and is reported as the failed write it is, where the signal would end the program
// without a word. (The JACK library blocks SIGPIPE in a thread that opens a client, which made
// a run that looked for MIDI inputs survive a recording's pipe and one that did not die of it.)
namespace sonnarius::platform {

class TerminationSignals {
public:
    // Blocks the four signals in the calling thread and opens the descriptor that reads them.
    // Threads started afterwards inherit the blocked set, so construct this in main before any
    // thread starts (a thread started earlier would still take the signal's default action).
    TerminationSignals();
    // Closes the descriptor and restores the previous signal mask of the calling thread and the
    // previous action of SIGPIPE.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Waits up to `timeout` for one of the signals; its number, or 0 when none came (or the
    // descriptor could not be opened, in which case the wait is a plain sleep).
    int wait(std::chrono::milliseconds timeout);

private:
    int fd_ = -1;
    unsigned char previousMask_[128] = {};  // a sigset_t, kept opaque here
    void (*previousPipeAction_)(int) = nullptr;
};

}  // namespace sonnarius::platform
