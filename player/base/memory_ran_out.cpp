/*
 * Puts together the messages for refused memory: first the request, then where the process stands.
 * The address-space limit is preferred when there is one; otherwise the system's available memory
 * is named, and if that query fails the text ends after the request. threadsRanOut takes the same
 * path through MemoryRanOut's constructor, so the figures are those of the moment the exception is
 * made.
 */
#include "player/base/memory_ran_out.h"

#include <cstdio>

#include "platform/address_space.h"
#include "platform/memory_query.h"

namespace sonnarius::base {

namespace {

// Adds half a MiB before the shift to round to the nearest: 1.5 MiB gives 2.
std::string mib(std::uint64_t bytes) { return std::to_string((bytes + (1u << 19)) >> 20) + " MiB"; }

}  // namespace

std::string memorySizeText(std::uint64_t bytes) {
    if (bytes >= (std::uint64_t{100} << 20)) return mib(bytes);
    char text[32];
    if (bytes >= (std::uint64_t{1} << 20)) {
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
        return text;
    }
    // Rounds up, so that a single byte reads "1 KiB", not "0 KiB".
    return std::to_string((bytes + 1023) / 1024) + " KiB";
}

std::string memoryRanOutText(const std::string& what, std::uint64_t askedBytes) {
    std::string text = askedBytes != 0 ? "Memory ran out: " + what + " asked for " + memorySizeText(askedBytes)
                                       : "Memory ran out " + what;
    const platform::AddressSpace space = platform::readAddressSpace();
    if (space.limitBytes) {
        // `ulimit -v` counts in KiB, hence the division of the byte limit by 1024.
        text += "; the process maps " + mib(space.mappedBytes) + " of the " + mib(*space.limitBytes) +
                " of address space it may map (ulimit -v " + std::to_string(*space.limitBytes / 1024) + ")";
    } else if (const platform::MemoryStatus memory = platform::queryMemoryStatus(); memory.ok) {
        text += "; the process maps " + mib(space.mappedBytes) + " and " +
                platform::availableMemoryText(memory, mib(memory.available));
    }
    return text;
}

MemoryRanOut threadsRanOut(const std::string& what, std::size_t started, std::size_t total, const std::exception& e) {
    return MemoryRanOut("the stack of thread " + std::to_string(started + 1) + " of " + std::to_string(total) + " of " +
                            what + " (" + e.what() + ")",
                        platform::defaultThreadStackBytes());
}

}  // namespace sonnarius::base
