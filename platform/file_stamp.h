#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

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
// The same of an open descriptor: the file it reads, whatever its path names now.
std::optional<FileStamp> descriptorFileStamp(int descriptor);

// Why the file stamped `now` is not the one stamped `loaded`, in words that follow "it" or a file's
// name: "was replaced by another file since it was loaded", "changed size since it was loaded (from
// 100 to 90 bytes)", "was written to since it was loaded"; empty when it is the same file.
std::string fileChangeText(const FileStamp& loaded, const FileStamp& now);

}  // namespace sonnarius::platform
