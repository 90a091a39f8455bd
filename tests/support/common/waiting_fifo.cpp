#include "tests/support/common/waiting_fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "tests/support/polling/poll.h"

namespace sonnarius::fixtures {

WaitingFifo::WaitingFifo(std::filesystem::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("cannot make the FIFO " + path_.string());
    watchdog_ = std::thread([this] {
        // A blocked reader is seen only by its effect: a writer opened without blocking finds it.
        if (pollUntil([this] { return stop_.load(); }, std::chrono::seconds(5))) return;
        // Opening for writing without blocking succeeds only while a reader has it open.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            released_.store(true);
            ::close(fd);
        }
    });
}

WaitingFifo::~WaitingFifo() {
    stop_.store(true);
    if (watchdog_.joinable()) watchdog_.join();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

bool WaitingFifo::readerWaited() {
    stop_.store(true);
    if (watchdog_.joinable()) watchdog_.join();
    return released_.load();
}

}  // namespace sonnarius::fixtures
