#pragma once
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

// A reader of a FIFO slower than its writer: the pipe made as small as a pipe goes, a line's worth
// read at a time, so that the writer fills the pipe between reads. It reads from its start (a
// writer's open finds it there) until stop() and the pipe is empty; got() is what it read.
namespace sonnarius::fixtures {

class SlowFifoReader {
public:
    explicit SlowFifoReader(const std::filesystem::path& fifo);
    ~SlowFifoReader();
    SlowFifoReader(const SlowFifoReader&) = delete;
    SlowFifoReader& operator=(const SlowFifoReader&) = delete;

    bool opened() const { return fd_ >= 0; }
    // The writer is done: what is left in the pipe is taken, and the reader ends.
    void stop();
    // After stop().
    const std::string& got() const { return got_; }

private:
    void read();
    int fd_ = -1;
    std::atomic<bool> stopped_{false};
    std::string got_;
    std::thread thread_;
};

}  // namespace sonnarius::fixtures
