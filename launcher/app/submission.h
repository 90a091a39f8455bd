#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// Sending the JSON payload of a test to a result-collection server and reading its answer. One
// HTTPS POST (plain HTTP only to this computer), certificates always verified, no redirects, the
// answer read as a JSON object. The exchange blocks: the submission thread runs it (submit_run.h).
namespace sonnarius::app {

inline constexpr const char* kSubmitUserAgent = "SonnariusPerfTest/1.0.0";
// More of an answer than this is not read: no answer of the server is that long.
inline constexpr std::size_t kReplyLimit = 65536;

// Owns the HTTP client library's process set-up: made by the program's entry (and by tests) on the
// main thread before any submission thread starts, and destroyed after the last one was joined.
class HttpClientLibrary {
public:
    HttpClientLibrary();
    ~HttpClientLibrary();
    HttpClientLibrary(const HttpClientLibrary&) = delete;
    HttpClientLibrary& operator=(const HttpClientLibrary&) = delete;
    bool ready() const { return ready_; }

private:
    bool ready_ = false;
};

struct SubmitReply {
    bool answered = false;       // an HTTP response was received
    std::string transportError;  // when not answered: what failed, with the client's code
    std::int32_t httpStatus = 0;
    bool ok = false;         // the server accepted the data
    bool duplicate = false;  // ... and had received it before
    std::int64_t id = 0;     // the server's number for the submission; kept, not shown
    std::string error;       // the server's error word, or ours when it gave none
    std::string detail;      // the server's detail text
};

// How long an exchange may take: resolving and connecting (with the TLS handshake), the longest
// time without a byte sent or received, and the whole exchange. Tests shorten them.
struct SubmitLimits {
    std::chrono::milliseconds connect{20000};
    std::chrono::seconds stall{20};
    std::chrono::milliseconds total{120000};
};

struct SubmitConnection {
    // The PEM text of the authorities to trust instead of the system's, as the start read it
    // (readSubmitAuthorities); empty: the system's.
    std::string authorities;
    SubmitLimits limits;
    std::string userAgent = kSubmitUserAgent;
    // When set (by another thread), the exchange ends at its next progress check, unanswered.
    const std::atomic<bool>* abandon = nullptr;
};

struct SubmitAddress {
    std::string error;  // empty when the address may be used
    std::string host;   // as the client connects to it, for the confirmation
    bool secure = false;
    bool loopback = false;  // localhost, 127.0.0.0/8 or ::1
};

// The most of an authorities file (--submit-ca) that is read: a system's whole bundle is a few
// hundred KiB.
inline constexpr std::size_t kMaxAuthoritiesBytes = std::size_t{4} << 20;

// Reads the authorities a submission trusts (--submit-ca) once, at the start: a regular file of at
// most kMaxAuthoritiesBytes (a FIFO is refused, never waited on) whose certificates the TLS library
// can read (platform::pemCertificatesRefusal), one at least. Empty with `pem` set, else why not,
// naming the file ("ca.pem: No such file or directory", "ca.pem: it is a FIFO, not a regular file",
// "ca.pem: holds no PEM certificate (...)", "ca.pem:12: the certificate that begins here cannot be
// read (bad base64 decode)"). Main thread.
std::string readSubmitAuthorities(const std::filesystem::path& path, std::string& pem);

// An https address, or plain http to this computer only; no user name or password in it. Pure.
SubmitAddress checkSubmitUrl(std::string_view url);

// The whole exchange: refuses an address that checkSubmitUrl refuses before any connection.
// Submission thread (any thread; one exchange per call).
SubmitReply postJson(const std::string& endpoint, const std::string& payload, const SubmitConnection& connection);

// The answer to an exchange that got a response: `body` parsed as a JSON object ("ok" and
// "duplicate" count only as the literal true, "id" an integer, "error" and "detail" strings). An
// answer without a usable "ok", with "ok" but a status other than 200, or a body cut at the limit
// is a rejection; without an error word of its own it gets "server_error" from status 500 up, else
// "unexpected_response". Pure.
SubmitReply parseReply(std::int32_t status, std::string_view body, bool cut = false);

// The user's text for a reply, in German (0) or English. Pure.
std::string describeReply(const SubmitReply& reply, std::int32_t language);

// Where and why a submission the server did not take failed, for the box below that text: the
// address and the server's answer ("https://results.example.org/x.php: HTTP 503 server_error"), the
// address alone when no answer came (the text gives the client's reason); empty when it was taken.
// Pure.
std::string replyPlace(const SubmitReply& reply, const std::string& endpoint);

}  // namespace sonnarius::app
