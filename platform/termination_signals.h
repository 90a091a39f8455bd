#pragma once
#include <array>
#include <chrono>
#include <string_view>
#include <span>
#include <string>

// The signals that ask a program to end as something a thread waits for: every signal whose
// default action ends the process and that is not a fault of the program's own code (SIGTERM,
// SIGINT (Ctrl-C), SIGHUP (its terminal closed), SIGQUIT (Ctrl-\), SIGUSR1, SIGUSR2, SIGALRM,
// SIGVTALRM, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT and the real-time signals) are blocked and
// read from a signalfd, so no handler runs and the program ends through its ordinary shutdown,
// removing what it would remove at a normal end. SIGPROF stays with the profiler that samples
// threads with it; SIGILL, SIGSEGV and the other faults keep their default action. SIGPIPE is
// ignored meanwhile: a write into a pipe whose reader left fails with EPIPE and is reported as the
// failed write it is, where the signal would end the program without a word. (The JACK library
// blocks SIGPIPE in a thread that opens a client, which made a run that looked for MIDI inputs
// survive a recording's pipe and one that did not die of it.)
// SIGXFSZ is none of them: the system sends it to the thread whose write passes the file-size
// limit, and that write fails by itself (failWritesPastFileSizeLimit).
namespace sonnarius::platform {

// A write past the file-size limit (`ulimit -f`) fails as any write does, with EFBIG ("File too
// large"), which its writer reports with the file's name, keeping what it keeps on a failed write:
// SIGXFSZ, whose default ends the process without a word and leaves its temporary files, is
// ignored. First thing in every program's main (scripts/check-layers.py refuses a main without
// it); work forked from the program keeps it, a program it starts calls it in its own main.
void failWritesPastFileSizeLimit();

// The signals above, in one list for every program's entry and its tests.
std::span<const int> terminationSignalNumbers();

class TerminationSignals {
public:
    // Blocks the signals in the calling thread and opens the descriptor that reads them.
    // Threads started afterwards inherit the blocked set, so construct this in main before any
    // thread starts (a thread started earlier would still take the signal's default action).
    TerminationSignals();
    // Closes the descriptor and restores the previous signal mask of the calling thread and the
    // previous action of SIGPIPE.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Waits up to `timeout` for one of the signals; its number, or 0 when none came (or the
    // descriptor could not be opened, in which case the wait is a plain sleep). A signal read here
    // marks the program as ending (markProgramEnding).
    int wait(std::chrono::milliseconds timeout);

private:
    int fd_ = -1;
    int endingFd_ = -1;  // readable once a signal was read: the program is ending
    unsigned char previousMask_[128] = {};  // a sigset_t, kept opaque here
    void (*previousPipeAction_)(int) = nullptr;
};

// How a program says that a signal ended its job: "ended by signal 15 (Terminated)".
std::string endedBySignalText(int signal);

// The program's own end began without a signal (its window closed, its display lost): from now on,
// as after a signal, no output waits for a reader that takes nothing (waitUntilWritable), also
// once the TerminationSignals is gone (until another is made). Nothing where no TerminationSignals
// lives. Any thread.
void markProgramEnding();

// How long a write still waits for a pipe's reader once the program is ending: as long as the
// reader takes bytes, but no longer than this without a byte taken.
inline constexpr std::chrono::milliseconds kEndingWriteGrace{1000};

// Waits until the descriptor `fd` (a pipe, a FIFO or a terminal opened without blocking) takes a
// write again. True when it does (or reports an error, which the write then shows); false when
// the program was asked to end and the reader took nothing for kEndingWriteGrace: a signal of the
// list pending or already read while TerminationSignals lives, or markProgramEnding, ends the
// wait, so a reader that stopped reading never holds a program's end up. Any thread.
bool waitUntilWritable(int fd);

// The same for an output of that name (a path as the user gave it): once the reader took nothing
// for a while (stalledReaderWord, 10 s), the wait is said, once (sayOutputNote): "waiting for the
// program that reads <name>: it took nothing for 10 s; a signal to end this program (Ctrl+C) ends
// the wait".
bool waitUntilWritable(int fd, std::string_view name);

// The descriptors that become readable once the program is asked to end (a signal of the list
// pending, or one already read), for a wait of its own to poll beside what it waits for; -1 where
// no TerminationSignals lives. Polled only, never read: the program's own wait reads them.
std::array<int, 2> endingDescriptors();

}  // namespace sonnarius::platform
