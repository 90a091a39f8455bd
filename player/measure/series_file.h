#pragma once
#include <filesystem>
#include <string>
#include <string_view>

// A series file written in place (trace.csv, runs.csv, the per-callback files): created or
// truncated without following a link, mode 0600, buffered, flushed when asked. Write errors are
// not reported: a file that cannot be opened is simply not written. Audio worker thread.
namespace sonnarius::measure {

class SeriesFile {
public:
    SeriesFile() = default;
    ~SeriesFile() { close(); }
    SeriesFile(const SeriesFile&) = delete;
    SeriesFile& operator=(const SeriesFile&) = delete;

    bool create(const std::filesystem::path& path);
    bool isOpen() const { return fd_ >= 0; }
    void write(std::string_view text);
    void flush();
    void close();

private:
    int fd_ = -1;
    std::string buffer_;
};

// Replaces a small file in place in one go (state.json, summary.json, FAILED.txt).
void writeSeriesFile(const std::filesystem::path& path, std::string_view text);

}  // namespace sonnarius::measure
