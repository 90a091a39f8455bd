/*
 * Opens a file for reads past the page cache, falling back to buffered reads where direct ones are
 * refused, and learns the block size that direct requests must be aligned to. The usual order is
 * open, then allocateAligned with sectorSize(), then readAt. The flag chosen at opening decides
 * later how readAt loops and whether it drops cached pages.
 */
#include "platform/direct_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace sonnarius::platform {

namespace {

// Gives 0 for a file that is missing, holds no number or holds one above 1048576, so the caller
// treats these alike as no answer.
std::uint32_t readSysfsNumber(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::uint64_t v = 0;
    if (!(in >> v) || v > 65536 * 16) return 0;
    return static_cast<std::uint32_t>(v);
}

std::uint32_t querySectorSize(int fd) {
    std::uint32_t size = 0;
    struct statx sx {};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) == 0) {
        if ((sx.stx_mask & STATX_DIOALIGN) != 0) size = sx.stx_dio_offset_align;
        // A whole disk has its own queue directory, while a partition finds it one level up, at
        // its disk. The first that answers ends the search.
        for (const char* queue : {"queue", "../queue"}) {
            const std::filesystem::path dir = "/sys/dev/block/" + std::to_string(sx.stx_dev_major) + ":" +
                                              std::to_string(sx.stx_dev_minor) + "/" + queue;
            const std::uint32_t logical = readSysfsNumber(dir / "logical_block_size");
            const std::uint32_t physical = readSysfsNumber(dir / "physical_block_size");
            if (logical != 0 || physical != 0) {
                // The largest value wins: 512 logical with 4096 physical gives 4096, which suits
                // both.
                size = std::max({size, logical, physical});
                break;
            }
        }
    }
    if (size == 0) return 4096;
    return std::max<std::uint32_t>(size, 512);
}

}  // namespace

DirectFile::~DirectFile() {
    if (fd_ >= 0) ::close(fd_);
}

DirectFile::DirectFile(DirectFile&& other) noexcept
    : fd_(other.fd_), direct_(other.direct_), sectorSize_(other.sectorSize_) {
    // Ownership of the descriptor moves: without this, both destructors would close the same
    // number, which may by then belong to another file.
    other.fd_ = -1;
}

DirectFile& DirectFile::operator=(DirectFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        direct_ = other.direct_;
        sectorSize_ = other.sectorSize_;
        other.fd_ = -1;
    }
    return *this;
}

DirectFile DirectFile::open(const std::filesystem::path& path, int& error) {
    DirectFile f;
    error = 0;
    f.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
    f.direct_ = true;
    if (f.fd_ < 0 && errno == EINVAL) {  // the file system refuses O_DIRECT
        f.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        f.direct_ = false;
    }
    // Here errno belongs to whichever open ran last. The returned file is then invalid and keeps
    // the default sector size.
    if (f.fd_ < 0) {
        error = errno;
        return f;
    }
    ::posix_fadvise(f.fd_, 0, 0, POSIX_FADV_RANDOM);
    f.sectorSize_ = querySectorSize(f.fd_);
    return f;
}

// On the direct path, offset, length and destination must all be aligned. A short count there is
// normal at the end of the file: 4096 bytes asked at 8192 of a 10000-byte file give 1808. The
// buffered path goes on until the length is filled or the file ends. An error after some bytes
// still gives -1.
std::int64_t DirectFile::readAt(std::uint64_t offset, void* destination, std::size_t length, int& error) const {
    error = 0;
    std::size_t done = 0;
    auto* out = static_cast<std::uint8_t*>(destination);
    while (done < length) {
        const ssize_t n = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
        // A short read can leave the next offset unaligned, which a direct request would refuse.
        if (direct_) break;  // one request per call on the direct path
    }
    if (!direct_) ::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_DONTNEED);
    return static_cast<std::int64_t>(done);
}

void AlignedFree::operator()(std::uint8_t* p) const { std::free(p); }

// The alignment must also be a multiple of the pointer size. A smaller size is raised to the
// alignment, so 100 bytes at 4096 allocate 4096, but 5000 stay 5000: the caller rounds lengths up.
AlignedBytes allocateAligned(std::size_t size, std::size_t alignment) {
    void* p = nullptr;
    if (posix_memalign(&p, alignment, std::max<std::size_t>(size, alignment)) != 0) return AlignedBytes{};
    return AlignedBytes(static_cast<std::uint8_t*>(p));
}

}  // namespace sonnarius::platform
