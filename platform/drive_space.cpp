/*
 * Asks the kernel about the file system under a path, each question inside a LibraryWait that
 * lives until the function returns. Failures travel in the result's error field, so zero bytes
 * available with error 0 means a full drive.
 */
#include "platform/drive_space.h"

#include <linux/magic.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>

#include <cerrno>

#include "platform/library_wait.h"

namespace sonnarius::platform {

DriveSpace driveSpaceAt(const std::filesystem::path& path) {
    const LibraryWait wait(driveWait(path.string()));
    DriveSpace space;
    struct statvfs figures {};
    if (::statvfs(path.c_str(), &figures) != 0) {
        space.error = errno;
        return space;
    }
    // Counts are in units of f_frsize: 1000 available blocks of 4096 give 4096000 bytes.
    space.availableBytes = static_cast<std::uint64_t>(figures.f_bavail) * figures.f_frsize;
    space.capacityBytes = static_cast<std::uint64_t>(figures.f_blocks) * figures.f_frsize;
    return space;
}

FileSystemKind fileSystemKindAt(const std::filesystem::path& path) {
    const LibraryWait wait(driveWait(path.string()));
    FileSystemKind kind;
    struct statfs figures {};
    if (::statfs(path.c_str(), &figures) != 0) kind.error = errno;
    else kind.type = static_cast<unsigned long>(figures.f_type);
    return kind;
}

// A kind that could not be read counts as not in memory.
bool memoryFileSystem(const FileSystemKind& kind) {
    return kind.error == 0 && (kind.type == TMPFS_MAGIC || kind.type == RAMFS_MAGIC);
}

}  // namespace sonnarius::platform
