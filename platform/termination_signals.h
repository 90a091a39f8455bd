#pragma once
#include <atomic>
#include <chrono>
#include <span>
#include <string>
#include <thread>

#include "common/mutex.h"
#include "platform/program_ending.h"

// The signals that ask a program to end as something a thread waits for: every signal whose
// default action ends the process and that is not a fault of the program's own code (SIGTERM,
// SIGINT (Ctrl-C), SIGHUP (its terminal closed), SIGQUIT (Ctrl-\), SIGUSR1, SIGUSR2, SIGALRM,
// SIGVTALRM, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT and the real-time signals) are blocked and
// read from a signalfd, so no handler runs and the program ends through its ordinary shutdown,
// removing what it would remove at a normal end. SIGPROF stays with the profiler that samples
// threads with it; SIGILL, SIGSEGV and the other faults keep their default action. SIGPIPE is
// none of them: it is ignored for the program's whole life (guardStandardDescriptors), so that a
// write into a pipe whose reader left fails with EPIPE and is reported as the failed write it is.
// SIGXFSZ is none of them either: the system sends it to the thread whose write passes the
// file-size limit, and that write fails by itself (failWritesPastFileSizeLimit).
namespace sonnarius::platform {

// A write past the file-size limit (`ulimit -f`) fails as any write does, with EFBIG ("File too
// large"), which its writer reports with the file's name, keeping what it keeps on a failed write:
// SIGXFSZ, whose default ends the process without a word and leaves its temporary files, is
// ignored. First thing in every program's main (scripts/check-layers.py refuses a main without
// it); work forked from the program keeps it, a program it starts calls it in its own main.
void failWritesPastFileSizeLimit();

// The signals above, in one list for every program's entry and its tests.
std::span<const int> terminationSignalNumbers();

// The signal a child of the programs gets when the program that started it has ended
// (platform/child_process.h asks the system for it): one of the real-time signals above, which
// nobody else sends. The system sends it each time the child passes to another thread of the
// dying program, and also when the thread that started it ends while the program lives; the
// child's TerminationSignals takes it only once its parent has gone (getppid), and as one ending
// however often it comes: as the first signal, never as a second (which would end the child at
// once, its take unfinished).
int parentEndedSignal();

// Takes the signals above from the program's first moment, on a thread of its own (the watcher),
// whatever the program's other threads are doing, a main thread inside a library call that does not
// return too:
// - the first is the program's ordinary end: it marks the program as ending (markProgramEnding) and
//   is given once to the program's own reader (wait);
// - a second ends the process at once with exit code 1, saying "signal 2 again: the process ends
//   at once", what the program was waiting for and where its unfinished files lie
//   (endProcessAtOnce of platform/ending_at_once.h), never waiting for a reader of standard error;
//   a first that came with its second (both pending in one read) is never given to the reader;
// - between them the watcher says each library call that waits long (platform/library_wait.h).
// Every program's main makes one before anything else (scripts/check-layers.py refuses a main
// without one).
class TerminationSignals {
public:
    // Blocks the signals in the calling thread, opens the descriptor that reads them and starts the
    // watcher. Threads started afterwards inherit the blocked set, so construct this in main before
    // any thread starts (a thread started earlier would still take the signal's default action).
    TerminationSignals();
    // Stops the watcher, closes the descriptors and restores the previous signal mask of the
    // calling thread.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Waits up to `timeout` for the first signal and gives it, once: its number, or 0 when none
    // came (or it was given already; then this is a plain wait). A signal sent to the calling
    // thread alone is taken here too.
    int wait(std::chrono::milliseconds timeout);
    // The first signal taken; 0 while none came. Any thread.
    int first() const { return first_.load(); }
    // Readable once the first signal was taken (and from then on), for a wait of the program's own
    // to poll beside what it waits for; -1 when the system gave none. Polled only, never read.
    int descriptor() const { return firstFd_; }

private:
    void watch();
    // A signal read from the descriptor, by the watcher or by wait(): the first is kept for wait(),
    // a second ends the process; the parent's end is one ending however often it is sent.
    void take(int signal);
    // Whether the parent-ended signal just read is the parent's end, taken as a first signal.
    bool parentEndCounts();
    // Reads what the descriptor holds now and takes it; false when it held nothing. One thread at a
    // time, so that signals that came together are taken in the order one read gives them.
    bool readPending();

    int fd_ = -1;
    int endingFd_ = -1;  // readable once a signal was taken: the program is ending
    int firstFd_ = -1;   // readable once the first signal was taken
    int wakeFd_ = -1;    // wakes the watcher: a library wait began, or the watcher is to stop
    // Held across a read and its takes: two threads reading at once (the watcher, and the program's
    // own reader in wait()) could each dequeue one of two signals that came together and take the
    // later one first ("signal 2 again" for SIGTERM then SIGINT sent as one).
    Mutex reading_;
    std::atomic<int> taken_{0};
    std::atomic<int> first_{0};
    std::atomic<bool> given_{false};
    std::atomic<bool> stopping_{false};
    std::thread watcher_;
    unsigned char previousMask_[128] = {};  // a sigset_t, kept opaque here
    // The process that started this one, and the signal its end sends here (0: none asked for).
    int parent_ = 0;
    int parentEnded_ = 0;
    std::atomic<bool> parentEndTaken_{false};
};

// How a program says that a signal ended its job: "ended by signal 15 (Terminated)"; the signal
// of its parent's end as such: "ended by signal 64 (the program that started it ended)".
std::string endedBySignalText(int signal);

}  // namespace sonnarius::platform
