/*
 * Wraps IPv4 stream sockets in an owning object and adds listening, accepting and waiting for
 * several at once. The listener comes from listenOnLoopback, its descriptor can be watched in
 * waitForSockets, and acceptConnection takes a connection from it. An accepted socket blocks until
 * setNonBlocking is called, while setTimeouts bounds its waits. Receives, sends and accepts cut
 * short by a signal are retried; an interrupted poll returns 0 to the caller instead.
 */
#include "platform/tcp_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace sonnarius::platform {

namespace {

// The address bytes are copied as they lie, already in network order; only the port is turned to
// the host's order.
TcpEndpoint endpointOf(const sockaddr_in& address) {
    TcpEndpoint endpoint;
    std::memcpy(endpoint.address.data(), &address.sin_addr.s_addr, 4);
    endpoint.port = ntohs(address.sin_port);
    return endpoint;
}

// 1500 ms becomes 1 s and 500000 microseconds. 0 gives a zero timeval, which the socket options
// take as no time-out at all.
timeval timeOf(int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    return tv;
}

}  // namespace

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    if (this != &other) {
        close();
        descriptor_ = other.descriptor_;
        // The descriptor keeps a single owner: the destructor of `other` then closes nothing.
        other.descriptor_ = -1;
    }
    return *this;
}

void TcpSocket::close() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

bool TcpSocket::setTimeouts(int receiveMs, int sendMs) {
    const timeval receive = timeOf(receiveMs);
    const timeval send = timeOf(sendMs);
    return ::setsockopt(descriptor_, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive) == 0 &&
           ::setsockopt(descriptor_, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send) == 0;
}

bool TcpSocket::setNonBlocking() {
    const int flags = ::fcntl(descriptor_, F_GETFL);
    // Added to the flags just read, since F_SETFL sets the status flags as a whole and would drop
    // the others.
    return flags >= 0 && ::fcntl(descriptor_, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool TcpSocket::setNoDelay() {
    const int on = 1;
    return ::setsockopt(descriptor_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

long TcpSocket::receive(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::recv(descriptor_, buffer, size, 0);
        // The retry is a new call with the full receive time-out, so signals can lengthen the
        // wait.
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : static_cast<long>(n);
    }
}

long TcpSocket::send(std::string_view bytes) {
    for (;;) {
        const ssize_t n = ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : static_cast<long>(n);
    }
}

long TcpSocket::trySend(std::string_view bytes) {
    for (;;) {
        const ssize_t n = ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        // Full buffers give 0 and not -1, so a caller can keep the connection and offer the same
        // bytes later.
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

void TcpSocket::shutdownSending() {
    if (isOpen()) ::shutdown(descriptor_, SHUT_WR);
}

long TcpSocket::dropArrivedInput(std::size_t limit) {
    char discard[16384];
    std::size_t dropped = 0;
    while (dropped < limit) {
        // With a limit of 20000, a full first read of 16384 leaves at most 3616 for the next. The
        // size asked is never 0 here, so a result of 0 means the peer ended its sending; -1 is
        // then returned even when bytes were dropped before.
        const ssize_t n = ::recv(descriptor_, discard, std::min(sizeof discard, limit - dropped), MSG_DONTWAIT);
        if (n > 0) {
            dropped += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return -1;  // the peer closed, or the connection failed
    }
    return static_cast<long>(dropped);
}

void TcpSocket::closeWithLine(std::string_view line) {
    if (!isOpen()) return;
    // The result is ignored, as the socket is closed in any case: a line that finds too little
    // room is cut or lost.
    trySend(line);
    shutdownSending();
    // Input that waits unread would make the close a reset, and the peer could lose the line.
    dropArrivedInput(65536);
    close();
}

LoopbackListener listenOnLoopback(std::uint16_t port, int backlog) {
    LoopbackListener result;
    TcpSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.isOpen()) {
        result.status = ListenStatus::SocketFailed;
        result.systemError = errno;
        return result;
    }
    const int on = 1;
    ::setsockopt(socket.descriptor(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket.descriptor(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.descriptor(), backlog) != 0) {
        // Kept before the return destroys the socket, whose close may change errno.
        result.systemError = errno;
        result.status = errno == EADDRINUSE ? ListenStatus::AddressInUse : ListenStatus::BindFailed;
        return result;
    }
    result.status = ListenStatus::Listening;
    result.socket = std::move(socket);
    return result;
}

AcceptedConnection acceptConnection(const TcpSocket& listener) {
    AcceptedConnection connection;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    int descriptor = -1;
    do {
        descriptor = ::accept4(listener.descriptor(), reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    // Every failure of accept looks the same in the result: a closed socket and zero endpoints.
    if (descriptor < 0) return connection;
    connection.socket = TcpSocket(descriptor);
    sockaddr_in local{};
    socklen_t localLength = sizeof local;
    // endpointOf reads IPv4 fields, so another family is turned away. The endpoints are filled in
    // only after both checks and stay zero here.
    if (peer.sin_family != AF_INET ||
        ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
        connection.socket.close();
        return connection;
    }
    connection.peer = endpointOf(peer);
    connection.local = endpointOf(local);
    return connection;
}

// The pollfd at index i belongs to sockets[i]. poll skips a negative descriptor, so the entry of a
// closed socket comes back with neither flag set. A negative `timeoutMs` waits without a limit.
int waitForSockets(std::span<SocketWatch> sockets, int timeoutMs) {
    std::vector<pollfd> fds(sockets.size());
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        fds[i].fd = sockets[i].descriptor;
        fds[i].events = static_cast<short>((sockets[i].wantInput ? POLLIN : 0) | (sockets[i].wantOutput ? POLLOUT : 0));
        // Cleared before the wait, so that a time-out or a failure leaves no flags from an earlier
        // call.
        sockets[i].ready = false;
        sockets[i].writable = false;
    }
    const int n = ::poll(fds.data(), fds.size(), timeoutMs);
    if (n < 0) return errno == EINTR ? 0 : -1;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        // An error or hang-up shows as input, so the next receive meets it.
        sockets[i].ready = (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
        sockets[i].writable = (fds[i].revents & POLLOUT) != 0;
    }
    // A socket that is both ready and writable counts once, and one that is only writable counts
    // too.
    return n;
}

}  // namespace sonnarius::platform
