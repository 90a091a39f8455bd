#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

// A program's standard output and error are outputs like any other: a result is only given when
// it was written, and no write to them holds the program's end.
// - A full device (>/dev/full), a closed descriptor (>&-) or a pipe's reader that left make the
//   flush at the end fail, and the program says so on standard error and ends with exit code 1
//   instead of ending as if the result had been seen.
// - A pipe or a terminal whose reader stopped reading (a reader that hangs, a terminal stopped
//   with Ctrl-S) is waited for as a blocking write waits, until the program is asked to end (a
//   termination signal, or markProgramEnding): then a reader that took nothing for
//   kEndingWriteGrace gets nothing more, and what it did not take is counted, not waited for.
namespace sonnarius::platform {

// At the start of main, before any file is opened or any thread started:
// - SIGPIPE is ignored for the program's whole life: a write into a pipe whose reader left (standard
//   output's, a recording's, a socket's) fails with EPIPE in every thread and is reported as the
//   failed write it is, with exit code 1, never an end by the signal (exit code 141); a program it
//   starts gets the default back (platform/child_process.h);
// - a standard descriptor (0, 1, 2) that is closed gets /dev/null in its place, opened so that a
//   write into it fails (standard output's and error's read-only), so that no file the program
//   opens takes its number and a result written there is never lost without a word;
// - C's stdout and stderr, and C++'s cout, cerr and clog with them, become EndingSafeStreams over
//   descriptors 1 and 2 (stdout line-buffered on a terminal, else fully; stderr unbuffered), so
//   that everything the program and its libraries print there goes through them.
void guardStandardDescriptors();

// At the end of main: flushes standard output (C's and C++'s streams); when it, or any write
// before it, failed, or its reader took nothing once the program was asked to end, says on
// standard error "<program>: the result could not be written to standard output (<why>)" and
// returns 1 in place of 0 (a code other than 0 is kept), dropping what the stream still holds, so
// that the flush at the process's exit tries no write again. Else `code`.
int finishStandardOutput(const char* program, int code);
// The same, the failure said through `say` without the program's name (the launcher: its terminal,
// in its window's language) in place of standard error. A failure is said once: a later finish (of
// main, after the program's own) returns its code without a word.
int finishStandardOutput(const char* program, int code, const std::function<void(const std::string& line)>& say);

// Bytes the guarded standard output (1) or error (2) left out because their reader took nothing
// once the program was asked to end; 0 before the guard. Any thread.
std::uint64_t standardBytesNotWritten(int fd);

// Writes `text` to standard output and flushes it, as the program's other writes there wait (an
// ending at once writes a result kept ready there; its limit bounds the wait). Empty, or why it
// was not written whole ("it is closed", a reader that took nothing once the program was asked to
// end, the system's reason).
std::string writeStandardOutputNow(std::string_view text);

// A line on standard error for a process that ends at once: tried once, never waited for and
// never behind another thread's write (no stream lock); left out when the descriptor takes
// nothing now. Any thread.
void sayAtOnce(std::string_view line);

// A C stream over `fd` (not owned; it stays open) whose writes never hold the program's end, as
// described above. A pipe or a terminal is written through a description of its own opened without
// blocking, so that the descriptor shared with other programs keeps its mode; a socket without
// waiting by the call; another file as it is. Any thread may write it (the stream's own lock).
class EndingSafeStream {
public:
    enum class Buffering { none, line, full };
    EndingSafeStream(int fd, Buffering buffering);
    // Flushes and closes the stream, and its own description.
    ~EndingSafeStream();
    EndingSafeStream(const EndingSafeStream&) = delete;
    EndingSafeStream& operator=(const EndingSafeStream&) = delete;

    // Null only when the system refused the stream (no memory).
    std::FILE* file() const { return file_; }
    std::uint64_t droppedBytes() const { return dropped_.load(); }
    // One try, as sayAtOnce.
    void writeNow(std::string_view bytes);

private:
    // The stream's write (under its lock): everything, waiting as described above.
    static ssize_t writeOut(void* self, const char* data, std::size_t size);
    // One write as the descriptor allows it now; -1 with EAGAIN when it would wait.
    ssize_t put(const char* data, std::size_t size);

    // own: a description of our own without blocking; socket: sent without waiting; polled: a pipe
    // or terminal that could not be opened again, written a pipe's atomic size at a time once it
    // takes one; plain: a file or device that never waits.
    enum class Kind { own, socket, polled, plain };
    int fd_ = -1;
    int own_ = -1;
    Kind kind_ = Kind::plain;
    std::FILE* file_ = nullptr;
    // Set once the reader took nothing after the program was asked to end; cleared when it takes
    // bytes again. While set, a write that would wait is left out at once.
    std::atomic<bool> stalled_{false};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<int> error_{0};  // the errno of the last write that failed

    friend int finishStandardOutput(const char* program, int code,
                                    const std::function<void(const std::string& line)>& say);
};

}  // namespace sonnarius::platform
