/*
 * Opens regular files for positional reads and provides aligned memory for direct ones. An open
 * tries O_DIRECT where asked, falls back to a buffered descriptor when that is refused, then
 * checks the file's kind on the open descriptor. Reads use pread with their own offsets, so they
 * share no file position. The descriptor is -1 whenever the file is closed, and that value is what
 * the methods test.
 */
#include "platform/random_access_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/regular_file.h"
#include "platform/system_error.h"

namespace sonnarius::platform {

namespace {
constexpr std::uint64_t kMaxPiece = 1ull << 30;  // reads are issued in pieces of at most 1 GiB
}  // namespace

RandomAccessFile::~RandomAccessFile() { close(); }

// The source gives up its descriptor, so only one object ever closes it.
RandomAccessFile::RandomAccessFile(RandomAccessFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      direct_(other.direct_),
      lastError_(other.lastError_),
      refusedMode_(other.refusedMode_),
      directIo_(other.directIo_) {}

RandomAccessFile& RandomAccessFile::operator=(RandomAccessFile&& other) noexcept {
    if (this != &other) {
        // Closes this object's own descriptor before it is overwritten; close() also clears
        // direct_, so it must come before the copies.
        close();
        fd_ = std::exchange(other.fd_, -1);
        direct_ = other.direct_;
        lastError_ = other.lastError_;
        refusedMode_ = other.refusedMode_;
        directIo_ = other.directIo_;
    }
    return *this;
}

bool RandomAccessFile::open(const std::filesystem::path& path, Mode mode) {
    close();
    direct_ = false;
    refusedMode_ = 0;
    // Non-blocking, so that a FIFO is refused below rather than waited on; a regular file reads
    // the same either way.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (mode == Mode::direct) {
        if (directIo_ == DirectIo::refused) {
            // Takes the same path as a file system that refuses O_DIRECT: fd_ stays -1 and the
            // buffered open below runs.
            errno = EINVAL;
        } else {
            fd_ = ::open(path.c_str(), flags | O_DIRECT);
        }
        if (fd_ >= 0) {
            direct_ = true;
        } else if (errno != EINVAL) {
            lastError_ = errno;
            return false;
        }
        // EINVAL: the file system refuses O_DIRECT (tmpfs, overlay); buffered below.
    }
    // Still -1 in buffered mode or after a refused direct open; a direct descriptor is kept.
    if (fd_ < 0) fd_ = ::open(path.c_str(), flags);
    if (fd_ < 0) {
        lastError_ = errno;
        return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        // Saved before close(), whose system call may change errno.
        lastError_ = errno;
        close();
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        // No system call failed here, so the reason goes into refusedMode_, which openFailure()
        // looks at first.
        lastError_ = 0;
        refusedMode_ = st.st_mode;
        close();
        return false;
    }
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_RANDOM);
    lastError_ = 0;
    return true;
}

std::string RandomAccessFile::openFailure() const {
    if (refusedMode_ != 0) return std::string("not a regular file (") + fileKindText(refusedMode_) + ")";
    return systemErrorWords(lastError_);
}

void RandomAccessFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    direct_ = false;
}

bool RandomAccessFile::size(std::uint64_t& bytes) const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
    bytes = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool RandomAccessFile::readAt(std::uint64_t offset, void* destination, std::uint64_t length) const {
    if (fd_ < 0) return false;
    auto* out = static_cast<std::uint8_t*>(destination);
    while (length > 0) {
        const std::uint64_t piece = length < kMaxPiece ? length : kMaxPiece;
        const ssize_t n = ::pread(fd_, out, piece, static_cast<off_t>(offset));
        // A signal arrived before any byte was read; the same piece is tried again.
        if (n < 0 && errno == EINTR) continue;
        // 0 means the file ends before the requested length, which fails the call; the destination
        // may already hold the earlier pieces.
        if (n <= 0) return false;
        out += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::uint64_t>(n);
    }
    return true;
}

std::int64_t RandomAccessFile::readSpan(std::uint64_t offset, void* destination, std::uint64_t length) const {
    if (fd_ < 0) return -1;
    auto* out = static_cast<std::uint8_t*>(destination);
    std::uint64_t done = 0;
    while (done < length) {
        const std::uint64_t want = length - done < kMaxPiece ? length - done : kMaxPiece;
        const ssize_t n = ::pread(fd_, out + done, want, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // An error in a later piece also gives -1, so the count of bytes already read is not
        // reported.
        if (n < 0) return -1;
        if (n == 0) break;  // end of file
        done += static_cast<std::uint64_t>(n);
    }
    // Without O_DIRECT the pages just read are dropped, so the read still leaves the cache alone.
    if (!direct_) ::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_DONTNEED);
    return static_cast<std::int64_t>(done);
}

std::uint32_t RandomAccessFile::directAlignment() const {
    // The floor also stands when the file is closed or the query fails: a reported 512 leaves
    // 4096, a reported 65536 replaces it.
    std::uint32_t alignment = 4096;
#ifdef STATX_DIOALIGN
    struct statx sx {};
    if (fd_ >= 0 && ::statx(fd_, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) == 0 && (sx.stx_mask & STATX_DIOALIGN) &&
        sx.stx_dio_offset_align > alignment)
        alignment = sx.stx_dio_offset_align;
#endif
    return alignment;
}

AlignedBuffer::~AlignedBuffer() { std::free(data_); }

bool AlignedBuffer::reserve(std::size_t bytes, std::size_t alignment) {
    // A buffer that is large enough is kept with its contents; reserving 0 bytes on an empty one
    // succeeds with data() still null.
    if (bytes <= capacity_) return true;
    // Growing does not carry the old contents over. Pointer and capacity are reset before
    // allocating, so a failure leaves a consistent empty buffer.
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    // Rounded up to a multiple of the alignment, as aligned_alloc expects: 5000 bytes at 4096
    // become 8192.
    const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    data_ = static_cast<std::uint8_t*>(std::aligned_alloc(alignment, rounded));
    if (data_ == nullptr) return false;
    capacity_ = rounded;
    return true;
}

}  // namespace sonnarius::platform
