#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

// Physical memory as the loader sees it: what the machine has and what is still free for us, and
// the steps that read it from the system's texts (memory_query.h reads this machine's).
namespace sonnarius::platform {

struct MemoryStatus {
    bool ok = false;              // false when nothing could be read
    std::uint64_t available = 0;  // bytes still free for this process
    std::uint64_t total = 0;      // bytes of physical memory (or the cgroup limit when lower)
};

// The steps of queryMemoryStatus, each on its own text.
// /proc/meminfo text → (available, total) in bytes; ok false when either line is missing.
MemoryStatus parseMeminfo(std::string_view text);
// A cgroup v2 "memory.max" text: a byte count, or nullopt for "max" and unreadable text.
std::optional<std::uint64_t> parseCgroupLimit(std::string_view text);
// Applies a cgroup limit and its current usage to the machine's figures.
MemoryStatus combineWithCgroup(MemoryStatus machine, std::optional<std::uint64_t> limit, std::uint64_t current);

}  // namespace sonnarius::platform
