#pragma once
#include <array>
#include <chrono>
#include <string_view>

// The program's end as the writers that wait on a reader see it: once the program is asked to end
// (a termination signal taken by TerminationSignals, or markProgramEnding), no write waits long for
// a reader that takes nothing. Kept apart from the signals' taking, which says its last words
// through the standard streams that wait here.
namespace sonnarius::platform {

// The program's own end began without a signal (its window closed, its display lost): from now on,
// as after a signal, no output waits for a reader that takes nothing (waitUntilWritable), also
// once the TerminationSignals is gone (until another is made). Nothing where no TerminationSignals
// lives. Any thread.
void markProgramEnding();

// Whether the program was asked to end (a termination signal taken, markProgramEnding) while the
// TerminationSignals that lives now has lived; for a wait of the program's start that a signal
// cuts short. False where none lives (a test's process after its signals' owner went). Any thread.
bool programEnding();

// How long a write still waits for a pipe's reader once the program is ending: as long as the
// reader takes bytes, but no longer than this without a byte taken.
inline constexpr std::chrono::milliseconds kEndingWriteGrace{1000};

// Waits until the descriptor `fd` (a pipe, a FIFO or a terminal opened without blocking) takes a
// write again. True when it does (or reports an error, which the write then shows); false when
// the program was asked to end and the reader took nothing for kEndingWriteGrace: a signal of the
// list pending or already taken while TerminationSignals lives, or markProgramEnding, ends the
// wait, so a reader that stopped reading never holds a program's end up. Any thread.
bool waitUntilWritable(int fd);

// The same for an output of that name (a path as the user gave it): once the reader took nothing
// for a while (stalledReaderWord, 10 s), the wait is said, once (sayOutputNote): "waiting for the
// program that reads <name>: it took nothing for 10 s; a signal to end this program (Ctrl+C) ends
// the wait".
bool waitUntilWritable(int fd, std::string_view name);

// The descriptors that become readable once the program is asked to end (a signal of the list
// pending, or one already taken), for a wait of its own to poll beside what it waits for; -1 where
// no TerminationSignals lives. Polled only, never read: the program's own wait reads them.
std::array<int, 2> endingDescriptors();

// For TerminationSignals alone: its signal descriptor and the event it marks once the program is
// ending, from its start (the program is not ending yet) until it goes.
void beginEndingWatch(int signalFd, int endingFd);
void endEndingWatch(int signalFd, int endingFd);

}  // namespace sonnarius::platform
