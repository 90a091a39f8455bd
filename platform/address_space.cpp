/*
 * Reads how much address space the process maps and may map, and handles two settings that decide
 * what its threads reserve: the allocator's heap count and the default stack size. A figure that
 * cannot be read comes back as 0 or as no limit.
 */
#include "platform/address_space.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

#include <fstream>
#include <string>

namespace sonnarius::platform {

AddressSpace readAddressSpace(const std::filesystem::path& procSelf) {
    AddressSpace space;
    std::ifstream status(procSelf / "status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) != 0) continue;
        try {
            // stoull skips the blanks and stops at the unit: "VmSize:   2048 kB" gives 2048 * 1024
            // = 2097152.
            space.mappedBytes = std::stoull(line.substr(7)) * 1024;  // in kB
        } catch (const std::exception&) {
            space.mappedBytes = 0;
        }
        break;
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        space.limitBytes = static_cast<std::uint64_t>(limit.rlim_cur);
    return space;
}

void limitAllocatorArenas(int arenas) { ::mallopt(M_ARENA_MAX, arenas); }

std::uint64_t defaultThreadStackBytes() {
    pthread_attr_t attr;
    std::size_t bytes = 0;
    if (::pthread_getattr_default_np(&attr) != 0) return 0;
    if (::pthread_attr_getstacksize(&attr, &bytes) != 0) bytes = 0;
    ::pthread_attr_destroy(&attr);
    return bytes;
}

}  // namespace sonnarius::platform
