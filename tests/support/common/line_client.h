#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/support/polling/poll.h"

namespace sonnarius::fixtures {

// A test's end of a TCP connection to 127.0.0.1 that speaks in lines. The socket is bound to a
// local port before it connects, so a test can describe that port in a fixture first.
class LineClient {
public:
    LineClient();
    ~LineClient();
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    std::uint16_t localPort() const { return localPort_; }
    // Fixes the kernel's receive buffer (no automatic growth); before connect.
    void setReceiveBuffer(int bytes);
    bool connect(std::uint16_t port);
    // Sends every byte (false when the connection refuses them).
    bool send(std::string_view bytes);
    // The waits below read through tests/support/polling/pipe_reading.h, with the poll helper's
    // patience, which only a run gone wrong reaches.
    // The next line without its line feed; false on end of stream, an error or when none came.
    bool readLine(std::string& line);
    // Waits until some bytes of the server's next answer came (they stay for readLine): false at
    // end of stream or an error.
    bool awaitBytes();
    // Waits for the end of the stream: true when the server closed the connection; what arrived
    // before it is appended to `received`, and `reset` tells whether the end was a reset rather
    // than an orderly close.
    bool waitForClose(std::string* received = nullptr, bool* reset = nullptr);
    // Closes at once; with `reset`, unread input makes the close a reset.
    void close(bool reset = false);

private:
    int descriptor_ = -1;
    std::uint16_t localPort_ = 0;
    std::string buffer_;
};

// A port on 127.0.0.1 that nothing listened on a moment ago.
std::uint16_t freeLoopbackPort();

}  // namespace sonnarius::fixtures
