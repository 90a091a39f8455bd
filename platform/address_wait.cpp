/*
 * Puts threads to sleep on a 32-bit atomic and wakes them through the Linux futex call. Both sides
 * use the private operations, so they meet within one process only.
 */
#include "platform/address_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace sonnarius::platform {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "a futex word is 32 bits");

namespace {
auto* wordAddress(const std::atomic<std::uint32_t>& word) {
    return const_cast<std::uint32_t*>(reinterpret_cast<const std::uint32_t*>(&word));
}
}  // namespace

void waitOnAddressFor(const std::atomic<std::uint32_t>& word, std::uint32_t expected, std::uint32_t timeoutMs) {
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(timeoutMs / 1000);
    // The remainder keeps tv_nsec below one second, as the kernel demands: 2500 ms becomes 2 s and
    // 500000000 ns.
    timeout.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
    (void)::syscall(SYS_futex, wordAddress(word), FUTEX_WAIT_PRIVATE, expected, &timeout, nullptr, 0);
}

void wakeByAddress(const std::atomic<std::uint32_t>& word, int count) {
    (void)::syscall(SYS_futex, wordAddress(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace sonnarius::platform
