#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace sonnarius::platform {

// A file written from the start (created or truncated) with checked writes: every call says
// whether all its bytes reached the file, and the error text names the system's reason. It is
// opened without waiting: a FIFO that no program reads is refused ("no program reads this
// FIFO"), and a write into a pipe whose reader does not read waits only until the program is
// asked to end (waitUntilWritable, which says what it waits for once the reader stalls). A path
// that is one of the run's inputs is refused (platform/run_files.h).
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool create(const std::filesystem::path& path);
    // Takes over a descriptor open for writing (a temporary file made for a replacement); `name`
    // is how messages name it.
    void adopt(int descriptor, std::string name = {});
    bool isOpen() const { return fd_ >= 0; }
    // Appends at the file position; false when not every byte was written.
    bool write(const void* data, std::size_t bytes);
    bool writeAt(std::uint64_t offset, const void* data, std::size_t bytes);
    bool truncate(std::uint64_t size);
    // Whether the file takes writes at a position (a pipe or a terminal does not).
    bool seekable() const;
    // Hands the written bytes to the device, so a full disk shows here at the latest.
    bool sync();
    bool close();
    // The last failure, e.g. "No space left on device"; empty when none.
    const std::string& lastError() const { return error_; }

private:
    bool fail();
    int fd_ = -1;
    std::string name_;
    std::string error_;
};

// Lowers the calling thread's scheduling priority a little (nice +5), for threads whose work
// must never compete with the audio threads. False when the system refuses; never fatal.
bool lowerCurrentThreadPriority();

}  // namespace sonnarius::platform
