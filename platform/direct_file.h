#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

// Reads that bypass the system cache: O_DIRECT with sector-aligned spans into aligned buffers.
// Where the file system refuses O_DIRECT (tmpfs, overlay) the file is read with plain positional
// reads and the cached pages are dropped afterwards.
namespace sonnarius::platform {

class DirectFile {
public:
    DirectFile() = default;
    ~DirectFile();
    DirectFile(DirectFile&& other) noexcept;
    DirectFile& operator=(DirectFile&& other) noexcept;
    DirectFile(const DirectFile&) = delete;
    DirectFile& operator=(const DirectFile&) = delete;

    // An invalid file on failure, with the system error number in `error`.
    static DirectFile open(const std::filesystem::path& path, int& error);

    bool valid() const { return fd_ >= 0; }
    bool bypassesCache() const { return direct_; }
    // The larger of the device's logical and physical block sizes (at least 512), from statx's
    // direct-I/O alignment or sysfs; 4096 when neither answers.
    std::uint32_t sectorSize() const { return sectorSize_; }
    // One positional read; the bytes read, or -1 with the error number in `error`.
    std::int64_t readAt(std::uint64_t offset, void* destination, std::size_t length, int& error) const;

private:
    int fd_ = -1;
    bool direct_ = false;
    std::uint32_t sectorSize_ = 4096;
};

// Memory aligned to `alignment` (a power of two) for direct reads; null when allocation fails.
struct AlignedFree {
    void operator()(std::uint8_t* p) const;
};
using AlignedBytes = std::unique_ptr<std::uint8_t[], AlignedFree>;
AlignedBytes allocateAligned(std::size_t size, std::size_t alignment);

}  // namespace sonnarius::platform
