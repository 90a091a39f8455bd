#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/file_stamp.h"

namespace sonnarius::platform {

// A file opened for positional reads (random-access hint). Direct mode bypasses the page cache
// with O_DIRECT; where the file system refuses O_DIRECT the file is opened buffered instead and
// `isDirect` is false (reads then drop what they cached). Only a regular file is opened (links are
// followed): the open never waits (a FIFO without a writer is refused, not waited for) and a
// FIFO, a device or a folder is refused as what it is.
// Whether direct opens are tried at all: `refused` opens buffered at once, as on a file system
// that refuses O_DIRECT.
enum class DirectIo { allowed, refused };

class RandomAccessFile {
public:
    enum class Mode { buffered, direct };

    RandomAccessFile() = default;
    explicit RandomAccessFile(DirectIo directIo) : directIo_(directIo) {}
    ~RandomAccessFile();
    RandomAccessFile(RandomAccessFile&& other) noexcept;
    RandomAccessFile& operator=(RandomAccessFile&& other) noexcept;
    RandomAccessFile(const RandomAccessFile&) = delete;
    RandomAccessFile& operator=(const RandomAccessFile&) = delete;

    // False (with errno kept in lastError, or the kind of file in refusedMode) when the file
    // cannot be opened or is no regular file.
    bool open(const std::filesystem::path& path, Mode mode);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    bool isDirect() const { return direct_; }
    int lastError() const { return lastError_; }
    // The st_mode of a path that was refused for being no regular file; 0 when none was.
    unsigned refusedMode() const { return refusedMode_; }
    // Why the last open failed, for "<path>: <why>": "not a regular file (a FIFO)", or the system's
    // reason ("system error 2 (No such file or directory)").
    std::string openFailure() const;

    // Size in bytes; false when it cannot be queried.
    bool size(std::uint64_t& bytes) const;
    // The stamp of the file this handle reads (whatever its path names now); nothing when closed
    // or when it cannot be queried.
    std::optional<FileStamp> stamp() const { return descriptorFileStamp(fd_); }
    // Reads exactly `length` bytes at `offset` in pieces of at most 1 GiB; a failed read or one
    // that returns 0 bytes fails the call. Thread-safe (no shared file position).
    bool readAt(std::uint64_t offset, void* destination, std::uint64_t length) const;
    // One span read that may come back short at the end of the file: the bytes read, or -1.
    // In direct mode offset, length and buffer must be aligned to `directAlignment()`.
    std::int64_t readSpan(std::uint64_t offset, void* destination, std::uint64_t length) const;
    // The alignment of direct reads: the file system's direct-I/O alignment, at least 4096.
    std::uint32_t directAlignment() const;

private:
    int fd_ = -1;
    bool direct_ = false;
    int lastError_ = 0;
    unsigned refusedMode_ = 0;
    DirectIo directIo_ = DirectIo::allowed;
};

// A buffer aligned for direct reads, grown (freed and reallocated) on demand.
class AlignedBuffer {
public:
    AlignedBuffer() = default;
    ~AlignedBuffer();
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;

    // False (and no buffer) when the allocation fails.
    bool reserve(std::size_t bytes, std::size_t alignment);
    std::uint8_t* data() const { return data_; }
    std::size_t capacity() const { return capacity_; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t capacity_ = 0;
};

}  // namespace sonnarius::platform
