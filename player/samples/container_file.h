#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/container_format.h"
#include "platform/file_stamp.h"
#include "platform/random_access_file.h"

namespace sonnarius::samples {

// One open SNORG01 container: its validated directory and the handles that read entries.
// After open() the object is only read, from any number of threads.
class ContainerFile {
public:
    ContainerFile() = default;
    ContainerFile(const ContainerFile&) = delete;
    ContainerFile& operator=(const ContainerFile&) = delete;

    // Empty text on success, else the reason ("cannot open container", "short header", "not a
    // SNORG01 container", "directory authentication failed (wrong key or tampered)", "no valid
    // footer slot", "container entry outside the file: " + name). Without a key (null) the
    // directory's authentication code is not checked.
    std::string open(const std::filesystem::path& path, const std::uint8_t* key);
    // A second handle that bypasses the page cache (buffered where the file system refuses
    // that); false when it cannot be opened or finds another file than the one open() read.
    bool openUnbuffered(const std::filesystem::path& path);

    const ContainerEntry* findEntry(std::string_view name) const;

    // The whole stored bytes of an entry through the shared handle.
    bool readEntry(const ContainerEntry& entry, std::vector<std::uint8_t>& out) const;
    // Stored bytes [offset, offset + length) of an entry; per-thread handles unless turned off.
    bool readEntryRange(const ContainerEntry& entry, std::uint64_t offset, std::uint8_t* destination,
                        std::uint64_t length) const;
    // The same through the unbuffered handle: 4096-aligned spans into a per-thread buffer.
    bool readEntryRangeUnbuffered(const ContainerEntry& entry, std::uint64_t offset, std::uint8_t* destination,
                                  std::uint64_t length) const;
    // The calling thread's own handle to this container, opened on first use and closed when the
    // thread ends; null when it cannot be opened or the path now names another file (a container
    // replaced while it plays): reads then go on through the handle open() made, which still reads
    // the file that was mounted.
    const platform::RandomAccessFile* threadHandle(bool unbuffered) const;

    const std::vector<ContainerEntry>& entries() const { return entries_; }
    const FooterSlot& slot() const { return slot_; }
    std::size_t slotOffset() const { return slotOffset_; }  // 512 or 1024: where the accepted slot lies
    std::uint64_t fileSize() const { return fileSize_; }
    const std::array<std::uint8_t, 16>& containerId() const { return containerId_; }
    std::uint64_t instanceId() const { return instanceId_; }
    const std::filesystem::path& path() const { return path_; }
    bool unbufferedOpen() const { return unbuffered_.isOpen(); }
    // False when the file system refused direct I/O and the unbuffered handle reads buffered.
    bool unbufferedIsDirect() const { return unbuffered_.isDirect(); }
    const platform::RandomAccessFile& handle() const { return handle_; }

private:
    // Whether `file` reads the file open() read.
    bool isMountedFile(const platform::RandomAccessFile& file) const;

    platform::RandomAccessFile handle_;
    platform::FileStamp stamp_;  // the file open() read
    platform::RandomAccessFile unbuffered_;
    std::filesystem::path path_;
    std::uint64_t instanceId_ = 0;
    std::vector<ContainerEntry> entries_;
    std::map<std::string, std::size_t> index_;  // entry key -> position; the later of equal keys wins
    FooterSlot slot_;
    std::size_t slotOffset_ = 0;
    std::uint64_t fileSize_ = 0;
    std::array<std::uint8_t, 16> containerId_{};
};

// Counters of container reads, held by the installed SampleReading (the streaming statistics
// report them).
struct ContainerReadCounters {
    std::atomic<std::uint64_t> reads{0};
    std::atomic<std::uint64_t> readMicros{0};
    std::atomic<std::uint64_t> readsOver1ms{0};
    std::atomic<std::uint64_t> readsOver10ms{0};
    std::atomic<std::uint64_t> longestReadMicros{0};
    std::atomic<std::uint64_t> unbufferedReads{0};
    std::atomic<std::uint64_t> unbufferedDiskMicros{0};
    std::atomic<std::uint64_t> unbufferedCopyMicros{0};
};
ContainerReadCounters& containerReadCounters();

}  // namespace sonnarius::samples
