/*
 * Runs the client end of a loopback TCP connection on one socket, bound in the constructor and
 * connected later. The reading methods share buffer_, where bytes received but not yet taken stay
 * for the next read. The socket lives until close(), called by a test or by the destructor.
 */
#include "tests/support/common/line_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <optional>
#include <stdexcept>

#include "tests/support/polling/pipe_reading.h"

namespace sonnarius::fixtures {

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Returns 0 on failure, which freeLoopbackPort takes as "no port".
std::uint16_t boundPort(int descriptor) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

}  // namespace

LineClient::LineClient() : descriptor_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (descriptor_ < 0) throw std::runtime_error("test client: no socket");
    // Port 0 lets the kernel choose a free port; boundPort then reads back which one it chose.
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
        // The kernel may take only part of the bytes, so the loop drops what went and sends the
        // rest. MSG_NOSIGNAL makes a broken connection an error here instead of a SIGPIPE, which
        // by default ends the process.
        const ssize_t n = ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool LineClient::readLine(std::string& line) {
    std::optional<std::string> next = readLineWithin(descriptor_, buffer_);
    if (!next) return false;
    line = std::move(*next);
    return true;
}

// Bytes already in buffer_ answer at once, without waiting for more from the socket.
bool LineClient::awaitBytes() { return buffer_.size() > 0 || readBytesWithin(descriptor_, buffer_, 1); }

bool LineClient::waitForClose(std::string* received, bool* reset) {
    const StreamEnd end = readToStreamEnd(descriptor_, buffer_);
    if (reset) *reset = end == StreamEnd::Reset;
    // Input that no readLine took is handed over too, even when the stream has not ended.
    if (received) received->append(buffer_);
    buffer_.clear();
    return end != StreamEnd::NotEnded;
}

void LineClient::close(bool reset) {
    if (descriptor_ < 0) return;
    if (reset) {
        // Lingering on with a time of zero makes close() send a reset instead of the orderly end.
        const linger abort{1, 0};
        ::setsockopt(descriptor_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(descriptor_);
    // Makes a second close(), such as the destructor's, do nothing.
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
