#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "tests/support/polling/poll.h"

// How a test reads what a program it started writes into a pipe: each read waits at most a
// patience, so that a program that hangs without writing, or without closing its end, fails the
// test instead of holding it. What came without completing a read is kept by the caller for the
// next one. A descriptor in non-blocking mode reads as well as a blocking one.
// One thread per descriptor.
namespace sonnarius::fixtures {

// The next line `fd` gives, without its line end: out of `pending` first, then out of what comes,
// the rest staying in `pending`. nullopt when no whole line came within `patience` or the writer
// closed its end first; what came is in `pending` then.
std::optional<std::string> readLineWithin(int fd, std::string& pending,
                                          std::chrono::steady_clock::duration patience = kPatience);

// Adds what `fd` gives to `out` until `out` holds `count` bytes, never reading past them: true
// then, false when the writer closed its end first or `patience` passed.
bool readBytesWithin(int fd, std::string& out, std::size_t count,
                     std::chrono::steady_clock::duration patience = kPatience);

// Adds what `fd` gives to `out` until the writer closes its end: true then, false when `patience`
// passed first.
bool readUntilEnd(int fd, std::string& out, std::chrono::steady_clock::duration patience = kPatience);

// Adds what the two descriptors give to `out` and `err` until the writers closed both ends: true
// then, false when `patience` passed first (what came is kept). A program's standard output and
// error read side by side, so that neither pipe fills while the other is read.
bool readBothUntilEnd(int outFd, std::string& out, int errFd, std::string& err,
                      std::chrono::steady_clock::duration patience = kPatience);

// How a stream read to its end ended: its writer closed it, the connection was reset (a socket's
// peer closed with unread data), or neither within the patience (or the descriptor failed).
enum class StreamEnd { Closed, Reset, NotEnded };
// Adds what `fd` gives to `out` until its end, and says how it ended.
StreamEnd readToStreamEnd(int fd, std::string& out, std::chrono::steady_clock::duration patience = kPatience);

}  // namespace sonnarius::fixtures
