#include "tests/support/common/line_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace sonnarius::fixtures {

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::uint16_t boundPort(int descriptor) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

}  // namespace

LineClient::LineClient() : descriptor_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (descriptor_ < 0) throw std::runtime_error("test client: no socket");
    const sockaddr_in any = loopback(0);
    if (::bind(descriptor_, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        throw std::runtime_error("test client: bind failed");
    }
    localPort_ = boundPort(descriptor_);
}

LineClient::~LineClient() { close(); }

void LineClient::setReceiveBuffer(int bytes) { ::setsockopt(descriptor_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

bool LineClient::connect(std::uint16_t port) {
    const sockaddr_in server = loopback(port);
    return ::connect(descriptor_, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0;
}

bool LineClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

long LineClient::receiveSome(int timeoutMs) {
    pollfd watch{descriptor_, POLLIN, 0};
    const int ready = ::poll(&watch, 1, timeoutMs);
    if (ready <= 0) return -1;
    char chunk[65536];
    const ssize_t n = ::recv(descriptor_, chunk, sizeof chunk, 0);
    if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
    return n < 0 ? -1 : static_cast<long>(n);
}

bool LineClient::readLine(std::string& line, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::size_t feed = buffer_.find('\n');
        if (feed != std::string::npos) {
            line = buffer_.substr(0, feed);
            buffer_.erase(0, feed + 1);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || receiveSome(static_cast<int>(left.count())) <= 0) return false;
    }
}

bool LineClient::waitForClose(int timeoutMs, std::string* received, bool* reset) {
    if (reset) *reset = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool closed = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd watch{descriptor_, POLLIN, 0};
        if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0) break;
        char chunk[65536];
        const ssize_t n = ::recv(descriptor_, chunk, sizeof chunk, 0);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        closed = n == 0 || errno == ECONNRESET;
        if (reset) *reset = n < 0 && errno == ECONNRESET;
        break;
    }
    if (received) received->append(buffer_);
    buffer_.clear();
    return closed;
}

void LineClient::close(bool reset) {
    if (descriptor_ < 0) return;
    if (reset) {
        const linger abort{1, 0};
        ::setsockopt(descriptor_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(descriptor_);
    descriptor_ = -1;
}

std::uint16_t freeLoopbackPort() {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) throw std::runtime_error("test: no socket");
    const sockaddr_in any = loopback(0);
    std::uint16_t port = 0;
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0) port = boundPort(descriptor);
    ::close(descriptor);
    if (port == 0) throw std::runtime_error("test: no free port");
    return port;
}

}  // namespace sonnarius::fixtures
