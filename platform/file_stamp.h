#pragma once
#include <cstdint>
#include <filesystem>

namespace sonnarius::platform {

// Size and last-write time of a regular file, the time in 100-nanosecond units since
// 1 January 1601 UTC (the form the startup cache stores). False when the file cannot be queried
// or is not a regular file.
bool regularFileStamp(const std::filesystem::path& file, std::uint64_t& size, std::uint64_t& writeTime);

}  // namespace sonnarius::platform
