#pragma once
#include <filesystem>
#include <string>
#include <string_view>

// A series file written in place (trace.csv, runs.csv, the per-callback files): created or
// truncated without following a link, mode 0600, buffered, flushed when asked. A file holds whole
// flushes only: a write that fails (a full disk) cuts the file back to what the flushes before it
// wrote, and the file takes nothing more; its error is kept for the conductor to say. Audio worker
// thread.
namespace sonnarius::measure {

class SeriesFile {
public:
    SeriesFile() = default;
    ~SeriesFile() { close(); }
    SeriesFile(const SeriesFile&) = delete;
    SeriesFile& operator=(const SeriesFile&) = delete;

    // False (with the error kept) when the file cannot be created.
    bool create(const std::filesystem::path& path);
    bool isOpen() const { return fd_ >= 0; }
    const std::filesystem::path& path() const { return path_; }
    void write(std::string_view text);
    void flush();
    void close();
    // Closes the file and removes it: a file that could not be written whole is not left behind.
    void remove();
    // The error of the first write (or creation) that failed, once; empty afterwards and while
    // every write succeeded.
    std::string takeError();

private:
    int fd_ = -1;
    std::filesystem::path path_;
    std::string buffer_;
    std::size_t written_ = 0;  // bytes of whole flushes in the file
    bool failed_ = false;
    bool created_ = false;  // this object made the file at `path_`
    std::string error_;
};

// Why `path` is no regular file to read (a folder, a pipe, a device: opened without blocking);
// empty for a regular file, and for one that cannot be opened (its reader says why).
std::string notRegularFile(const std::filesystem::path& path);

// Replaces a small file in one step (state.json, summary.json, FAILED.txt), through a temporary
// file: it holds the whole text or keeps what it held. The empty string, or what failed.
std::string writeSeriesFile(const std::filesystem::path& path, std::string_view text);

}  // namespace sonnarius::measure
