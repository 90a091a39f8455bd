#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/polling/poll.h"

// A web server for tests on 127.0.0.1 only: it takes a fixed number of connections, answers each
// from a script and stops itself after the last one, or when it is destroyed. It has no deadline of
// its own: each of its waits (for a connection, a request, a client that stalls) has the poll
// helper's patience, which a passing run never reaches however slowly its client comes.
// With TLS it presents a certificate for localhost, 127.0.0.1 and ::1 signed by an authority made
// for this server alone (never written anywhere but where the test puts it).
namespace sonnarius::fixtures {

struct TestCertificates {
    std::string authorityPem;  // the throwaway authority a client must trust
    std::string certificatePem;
    std::string keyPem;
};

// A new authority and a server certificate it signed (EC P-256, valid from an hour ago for a day).
TestCertificates makeTestCertificates();

struct ScriptedAnswer {
    enum class Kind {
        Reply,  // the status and body, then the connection closes
        Close,  // the request is read, then the connection closes without an answer
        Stall,  // the request is read, then nothing more until the client goes (or the patience passes)
    };
    Kind kind = Kind::Reply;
    int status = 200;
    std::string body;
};

class LoopbackServer {
public:
    struct Options {
        bool tls = true;
        std::chrono::milliseconds patience{kPatience};  // of each wait
    };

    // One connection per answer, in order.
    LoopbackServer(std::vector<ScriptedAnswer> script, Options options);
    explicit LoopbackServer(std::vector<ScriptedAnswer> script) : LoopbackServer(std::move(script), Options{}) {}
    ~LoopbackServer();  // stops at once and joins
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return port_; }
    const TestCertificates& certificates() const { return certificates_; }
    // "https://127.0.0.1:<port><path>" (http without TLS).
    std::string url(const std::string& path) const;

    // Waits until the server has stopped; the raw requests it read, one per connection that sent one.
    std::vector<std::string> finish();
    // Connections accepted so far (any thread).
    int connections() const { return connections_.load(); }

private:
    void serve();

    std::vector<ScriptedAnswer> script_;
    Options options_;
    TestCertificates certificates_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace sonnarius::fixtures
