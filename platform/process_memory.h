#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

namespace sonnarius::platform {

// The process's memory use in the terms the player reports. Linux has no exact counterpart of
// the working set and private bytes; the stand-ins are the resident set size (VmRSS of
// "status") and the private resident plus swapped bytes (Private_Clean + Private_Dirty + Swap of
// "smaps_rollup", or RssAnon + VmSwap of "status" where smaps_rollup cannot be read).
struct ProcessMemoryReading {
    std::uint64_t workingSetBytes = 0;
    std::uint64_t privateBytes = 0;
};

// Reads "<procSelf>/status" and "<procSelf>/smaps_rollup". Nothing when the resident set size
// cannot be read.
std::optional<ProcessMemoryReading> readProcessMemory(const std::filesystem::path& procSelf = "/proc/self");
// The resident set size alone, from "<procSelf>/status": cheap where the private bytes are not
// (smaps_rollup walks every mapping, and a loaded organ has thousands of page buffers).
std::optional<std::uint64_t> readResidentSetBytes(const std::filesystem::path& procSelf = "/proc/self");
// The anonymous resident plus swapped bytes (RssAnon + VmSwap of "<procSelf>/status"): the
// private memory without the private pages of mapped files, at the cost of one small file instead
// of a walk of every mapping. Nothing when either line is missing.
std::optional<std::uint64_t> readAnonymousBytes(const std::filesystem::path& procSelf = "/proc/self");

}  // namespace sonnarius::platform
