/*
 * Keeps the pages the process touches in RAM and hands page ranges back to the system. Locking is
 * tried only once the limit and the capability allow it without a bound, and every outcome comes
 * back with a text, so a refusal leaves the program running.
 */
#include "platform/memory_lock.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#ifndef MADV_DONTNEED_LOCKED
#define MADV_DONTNEED_LOCKED 24  // Linux 5.18
#endif
#ifndef MCL_ONFAULT
#define MCL_ONFAULT 4  // Linux 4.4
#endif

namespace sonnarius::platform {

namespace {

// CAP_IPC_LOCK (bit 14) in the effective set of /proc/self/status.
bool mayLockWithoutLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY) return true;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("CapEff:", 0) != 0) continue;
        // The hex value follows the seven characters of "CapEff:"; strtoull skips the tab between
        // them. For 0000000000004000 the shift by 14 leaves 1, so the capability is held.
        const unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
        return (caps >> 14 & 1ULL) != 0;
    }
    return false;
}

std::string limitText() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_MEMLOCK, &limit) != 0) return "unknown";
    return std::to_string(limit.rlim_cur / 1024) + " KiB";
}

}  // namespace

MemoryLockResult lockProcessMemory() {
    MemoryLockResult r;
    if (!mayLockWithoutLimit()) {
        r.text = "memory not locked: RLIMIT_MEMLOCK is " + limitText() +
                 " and the process lacks CAP_IPC_LOCK; pages the system swaps out fault back in on the audio path";
        return r;
    }
    if (::mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT) != 0) {
        r.text = std::string("memory not locked: ") + std::strerror(errno);
        return r;
    }
    r.locked = true;
    r.text = "memory locked as it is touched (mlockall)";
    return r;
}

bool dropPages(void* address, std::size_t bytes) {
    // EINVAL alone leads to the second try; another error returns false at once. A kernel older
    // than the locked form refuses that too, and the caller gets false.
    if (::madvise(address, bytes, MADV_DONTNEED) == 0) return true;
    // Locked mappings refuse the plain form.
    return errno == EINVAL && ::madvise(address, bytes, MADV_DONTNEED_LOCKED) == 0;
}

}  // namespace sonnarius::platform
