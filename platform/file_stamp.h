#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

namespace sonnarius::platform {

// What tells that a regular file is still the one that was read: its size and last-write time, its
// change time (it moves with every write and every change of the file's metadata, and no program
// can set it back, as one can the last-write time), and its identity (device and inode: a file put
// in its place by a copy or a rename is another one). Times in 100-nanosecond units since
// 1 January 1601 UTC, the form the startup cache stores.
struct FileStamp {
    std::uint64_t size = 0;
    std::uint64_t writeTime = 0;
    std::uint64_t changeTime = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of a regular file (links followed); nothing when it cannot be queried or is not a
// regular file.
std::optional<FileStamp> regularFileStamp(const std::filesystem::path& file);

}  // namespace sonnarius::platform
