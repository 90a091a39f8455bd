#pragma once
#include <atomic>
#include <filesystem>
#include <thread>

// A named pipe nobody writes to, for code that must refuse it rather than wait on it. Should a
// reader block opening or reading it, a watchdog opens the writing end after a few seconds and
// closes it again (which ends the reader's wait with no data), so the test fails instead of
// hanging; `readerWaited()` then says so.
namespace sonnarius::fixtures {

class WaitingFifo {
public:
    explicit WaitingFifo(std::filesystem::path path);
    ~WaitingFifo();
    WaitingFifo(const WaitingFifo&) = delete;
    WaitingFifo& operator=(const WaitingFifo&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Whether a reader was still waiting when the watchdog released it. Call after the code under
    // test has returned.
    bool readerWaited();

private:
    std::filesystem::path path_;
    std::thread watchdog_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> released_{false};
};

}  // namespace sonnarius::fixtures
