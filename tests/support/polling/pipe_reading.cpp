#include "tests/support/polling/pipe_reading.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace sonnarius::fixtures {

namespace {

using Clock = std::chrono::steady_clock;

// What readSome gives when the connection was reset.
constexpr long kReset = -2;

// Appends to `out` at most `most` bytes of what `fd` gives by `deadline`: their number, 0 when the
// writer closed its end, kReset when a socket's connection was reset, -1 when nothing came by then
// (or the descriptor cannot be read).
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
        if (n < 0) return errno == ECONNRESET ? kReset : -1;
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
    return readToStreamEnd(fd, out, patience) == StreamEnd::Closed;
}

bool readBothUntilEnd(int outFd, std::string& out, int errFd, std::string& err, Clock::duration patience) {
    const auto deadline = Clock::now() + patience;
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = (outFd >= 0 ? 1 : 0) + (errFd >= 0 ? 1 : 0);
    while (open > 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                fds[i].fd = -1;  // ended (or failed): no more to read there
                --open;
            }
        }
    }
    return true;
}

StreamEnd readToStreamEnd(int fd, std::string& out, Clock::duration patience) {
    const auto deadline = Clock::now() + patience;
    for (;;) {
        const long n = readSome(fd, out, 4096, deadline);
        if (n == 0) return StreamEnd::Closed;
        if (n == kReset) return StreamEnd::Reset;
        if (n < 0) return StreamEnd::NotEnded;
    }
}

}  // namespace sonnarius::fixtures
