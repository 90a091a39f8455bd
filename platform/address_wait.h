#pragma once
#include <atomic>
#include <cstdint>

// Waiting on a 32-bit word with a time limit, as the chunk I/O workers do between requests: one
// system call to sleep and one to wake, without the spinning and yielding that the standard
// library's timed semaphore waits do first (which made idle workers cost CPU every few ms).
namespace sonnarius::platform {

// Sleeps while `word` holds `expected`, at most `timeoutMs` milliseconds; returns at once when
// the word differs. Wakes may be spurious: callers check what they wait for again.
void waitOnAddressFor(const std::atomic<std::uint32_t>& word, std::uint32_t expected, std::uint32_t timeoutMs);
// Wakes up to `count` threads sleeping on `word` (no lock, no allocation: fine on a real-time thread).
void wakeByAddress(const std::atomic<std::uint32_t>& word, int count);

}  // namespace sonnarius::platform
