#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// TCP on the loopback interface for the player's local servers: a listening socket bound to
// 127.0.0.1 only, readiness by poll (descriptor numbers are not limited), and sends that never
// raise SIGPIPE when the other side has gone.
namespace sonnarius::platform {

// One end of a TCP connection over IPv4: the address bytes in network order (127.0.0.1 is
// {127, 0, 0, 1}) and the port.
struct TcpEndpoint {
    std::array<std::uint8_t, 4> address{};
    std::uint16_t port = 0;
    bool operator==(const TcpEndpoint&) const = default;
};

// An owned socket descriptor, closed when the object goes.
class TcpSocket {
public:
    TcpSocket() = default;
    explicit TcpSocket(int descriptor) : descriptor_(descriptor) {}
    ~TcpSocket() { close(); }
    TcpSocket(TcpSocket&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    bool isOpen() const { return descriptor_ >= 0; }
    int descriptor() const { return descriptor_; }
    void close();

    // Receive and send time-outs in milliseconds (a blocked call then fails).
    bool setTimeouts(int receiveMs, int sendMs);
    // Calls never wait: a receive or send that would wait fails at once (a server serving many
    // peers on one thread waits for them in waitForSockets instead).
    bool setNonBlocking();
    // Sends every piece at once instead of holding a piece back until the previous one is
    // acknowledged (which, with delayed acknowledgements, stalls a reply of several pieces).
    bool setNoDelay();
    // Up to `size` bytes: the count, 0 when the other side closed, -1 on an error or time-out.
    long receive(char* buffer, std::size_t size);
    // One send of at most `bytes.size()` bytes without SIGPIPE: the count sent, or -1.
    long send(std::string_view bytes);
    // The same, never waiting: 0 when the peer's buffers are full and nothing could be sent.
    long trySend(std::string_view bytes);
    // Ends this side's sending: the peer reads what was sent, then the end of the stream.
    void shutdownSending();
    // Reads and drops what has arrived, at most `limit` bytes, never waiting: the count dropped (0
    // when nothing waited), or -1 when the peer has closed its side or on an error.
    long dropArrivedInput(std::size_t limit);
    // Tells the peer why it is closed: sends `line` without waiting, ends this side's sending,
    // drops the input that waits unread (which would turn the close into a reset that can lose
    // the line) and closes.
    void closeWithLine(std::string_view line);

private:
    int descriptor_ = -1;
};

enum class ListenStatus {
    Listening,
    SocketFailed,  // no socket could be created
    AddressInUse,  // another socket holds the port
    BindFailed,    // any other refusal of bind or listen (see systemError)
};

struct LoopbackListener {
    ListenStatus status = ListenStatus::SocketFailed;
    int systemError = 0;  // errno of the failed call
    TcpSocket socket;     // open only when listening; non-blocking, so accept never waits
};

// A TCP socket bound to 127.0.0.1:port (address reuse on, so a port left in TIME_WAIT by an
// earlier run is taken again; a port another socket listens on is still refused) and listening.
LoopbackListener listenOnLoopback(std::uint16_t port, int backlog);

struct AcceptedConnection {
    TcpSocket socket;   // blocking; closed when accept found nothing
    TcpEndpoint peer;   // the other side
    TcpEndpoint local;  // this side
};

// Takes one waiting connection from a listening socket; an empty socket when none waits.
AcceptedConnection acceptConnection(const TcpSocket& listener);

// One socket to watch for input, for room to send, or both.
struct SocketWatch {
    int descriptor = -1;
    bool wantInput = true;
    bool wantOutput = false;
    bool ready = false;     // set by waitForSockets: input, end of stream or an error is waiting
    bool writable = false;  // set by waitForSockets: a send would take bytes now (wantOutput only)
};

// Waits until at least one socket is ready or `timeoutMs` pass. Returns how many are ready, 0 on
// time-out (or an interrupting signal), -1 on a failure of the wait itself (errno kept).
int waitForSockets(std::span<SocketWatch> sockets, int timeoutMs);

}  // namespace sonnarius::platform
