#include "tests/support/common/slow_fifo_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace sonnarius::fixtures {

SlowFifoReader::SlowFifoReader(const std::filesystem::path& fifo)
    : fd_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_ < 0) return;
    ::fcntl(fd_, F_SETPIPE_SZ, 4096);
    thread_ = std::thread([this] { read(); });
}

SlowFifoReader::~SlowFifoReader() { stop(); }

void SlowFifoReader::stop() {
    stopped_.store(true);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void SlowFifoReader::read() {
    char buffer[101];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            got_.append(buffer, static_cast<std::size_t>(n));
            std::this_thread::yield();
            continue;
        }
        // Empty, and the writer done: read to the end.
        if (stopped_.load()) break;
        // Empty with a writer (or none yet, or between two): wait for more, briefly at a time.
        pollfd p{fd_, POLLIN, 0};
        // With no writer the pipe hangs up at once: a millisecond's pause keeps this from spinning.
        if (::poll(&p, 1, 10) > 0 && (p.revents & POLLIN) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace sonnarius::fixtures
