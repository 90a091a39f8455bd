#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Physical memory as the loader sees it: what the machine has and what is still free for us, and
// the steps that read it from the system's texts (memory_query.h reads this machine's).
namespace sonnarius::platform {

struct MemoryStatus {
    bool ok = false;              // false when nothing could be read
    std::uint64_t available = 0;  // bytes still free for this process
    std::uint64_t total = 0;      // bytes of physical memory (or the cgroup limit when lower)
    // Where `available` came from, as a message says it: "MemAvailable" or "the cgroup's limit
    // less its use", read from the system; a figure someone stated says who ("given with
    // --ram-free"), and `stated` is then true. Empty: not said.
    std::string origin{};
    bool stated = false;
};

// The free memory as a message says it, with where the figure came from: "this machine has
// 7.4 GiB available (MemAvailable)", or a stated figure "1.0 GiB is taken as free (given with
// --ram-free)". `size` is the figure as the message writes it.
std::string availableMemoryText(const MemoryStatus& memory, const std::string& size);

// The steps of queryMemoryStatus, each on its own text.
// /proc/meminfo text → (available, total) in bytes; ok false when either line is missing.
MemoryStatus parseMeminfo(std::string_view text);
// A cgroup v2 "memory.max" text: a byte count, or nullopt for "max" and unreadable text.
std::optional<std::uint64_t> parseCgroupLimit(std::string_view text);
// Applies a cgroup limit and its current usage to the machine's figures.
MemoryStatus combineWithCgroup(MemoryStatus machine, std::optional<std::uint64_t> limit, std::uint64_t current);

}  // namespace sonnarius::platform
