#pragma once
#include <cstdint>
#include <filesystem>

// What the kernel says of the file system that holds a path: its free space, its kind. The answer
// comes from the drive's driver, and a drive that stopped answering (a network share whose server
// is gone, a disk that hangs) holds the call in the kernel, without end for a hard network mount:
// each question holds a platform::LibraryWait ("waiting for the drive holding '/mnt/share' to
// answer …"), said once it lasts and named by a second signal. scripts/check-calls.py and
// scripts/check-symbols.py refuse statvfs, statfs and std::filesystem::space anywhere else. Any
// thread but a real-time one.
namespace sonnarius::platform {

struct DriveSpace {
    std::uint64_t availableBytes = 0;  // what this user may still write
    std::uint64_t capacityBytes = 0;
    int error = 0;  // the system's errno when it could not tell (the figures are 0 then)
};

// The space of the file system that holds `path` (statvfs).
DriveSpace driveSpaceAt(const std::filesystem::path& path);

struct FileSystemKind {
    unsigned long type = 0;  // the magic number of linux/magic.h (TMPFS_MAGIC, ...)
    int error = 0;           // the system's errno when it could not tell
};

// The kind of the file system that holds `path` (statfs).
FileSystemKind fileSystemKindAt(const std::filesystem::path& path);

// Whether that kind keeps its files in memory only (tmpfs, ramfs): nothing read or written there
// reaches a drive.
bool memoryFileSystem(const FileSystemKind& kind);

}  // namespace sonnarius::platform
