#include "tests/support/polling/pipe_reading.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace sonnarius::fixtures {

namespace {

using Clock = std::chrono::steady_clock;

// Appends to `out` at most `most` bytes of what `fd` gives by `deadline`: their number, 0 when the
// writer closed its end, -1 when nothing came by then (or the descriptor cannot be read).
long readSome(int fd, std::string& out, std::size_t most, Clock::time_point deadline) {
    if (fd < 0) return -1;  // poll would pass over it and wait out the whole patience
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return -1;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, most));
        // A non-blocking descriptor can find nothing after all (another reader took it first).
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return -1;
        out.append(buffer, static_cast<std::size_t>(n));
        return static_cast<long>(n);
    }
}

}  // namespace

std::optional<std::string> readLineWithin(int fd, std::string& pending, Clock::duration patience) {
    const auto deadline = Clock::now() + patience;
    for (;;) {
        if (const std::size_t end = pending.find('\n'); end != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return line;
        }
        if (readSome(fd, pending, 4096, deadline) <= 0) return std::nullopt;
    }
}

bool readBytesWithin(int fd, std::string& out, std::size_t count, Clock::duration patience) {
    const auto deadline = Clock::now() + patience;
    while (out.size() < count)
        if (readSome(fd, out, count - out.size(), deadline) <= 0) return false;
    return true;
}

bool readUntilEnd(int fd, std::string& out, Clock::duration patience) {
    const auto deadline = Clock::now() + patience;
    for (;;) {
        const long n = readSome(fd, out, 4096, deadline);
        if (n == 0) return true;
        if (n < 0) return false;
    }
}

}  // namespace sonnarius::fixtures
