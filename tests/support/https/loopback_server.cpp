/*
 * Runs a scripted HTTP/1.1 server on the loopback address in a thread of its own, over plain TCP
 * or over TLS with certificates made in memory. The constructor listens before it starts the
 * thread, so a client may connect as soon as it returns. The thread uses up one scripted answer
 * per accepted connection, one after another, reading and writing through a Channel that hides
 * whether TLS is in use. The recorded requests have no lock: the thread writes them, and finish()
 * reads them only after joining it. The destructor stops the thread through a pipe that its polls
 * watch.
 */
#include "tests/support/https/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace sonnarius::fixtures {
namespace {

// The free function is a template argument, so the deleter holds no state. It must return void,
// which is why the BIO alias uses BIO_free_all and not BIO_free, which returns an int.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using CtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, Deleter<SSL, SSL_free>>;

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + what + " failed");
}

// `value` is in OpenSSL's configuration syntax. The context names both certificates because "hash"
// is computed from the subject's key and "keyid" is taken from the issuer.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    // The context starts uninitialised and X509V3_set_ctx does not set its database pointer, so
    // that is cleared here.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    require(ext != nullptr, value);
    // The certificate stores a copy, so the extension made here is still ours to free; -1 appends
    // it.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// With a null issuer and issuer key the certificate signs itself; otherwise both must belong to
// the same authority. The public key goes in before the extensions, which hash it, and the
// signature comes last because it covers everything else.
CertPtr makeCertificate(EVP_PKEY* key, const char* commonName, long serial, X509* issuer, EVP_PKEY* issuerKey,
                        bool authority) {
    CertPtr cert(X509_new());
    require(cert != nullptr, "X509_new");
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Both offsets are seconds from now. The start an hour back tolerates a client clock that is
    // slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (authority) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        // Copied from the issuer's subject key identifier, so the authority must already carry its
        // own.
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
    }
    require(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

// The memory BIO keeps ownership of its buffer, which has no terminating zero, so the text is
// copied by length before the BIO is freed.
std::string pemOf(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    require(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM_write_bio_X509");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// Without a cipher the key is written unencrypted, so serve() can load it without a passphrase.
std::string pemOf(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    require(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM_write_bio_PrivateKey");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 400: return "Bad Request";
        case 429: return "Too Many Requests";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// One connection's transport: TLS over the socket, or the socket itself.
struct Channel {
    // Both members are borrowed: serve() frees the SSL object and closes the socket, so a Channel
    // must not outlive its connection.
    int fd = -1;
    SSL* ssl = nullptr;

    long read(char* buffer, int size) const {
        if (ssl != nullptr) return SSL_read(ssl, buffer, size);
        return ::recv(fd, buffer, static_cast<std::size_t>(size), 0);
    }
    bool writeAll(const std::string& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // Pieces of at most 16384 bytes, the most one TLS record holds, also keep the length
            // within an int. If each write is complete, 40000 bytes go out as 16384, 16384 and
            // 7232.
            const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - done, 16384));
            // MSG_NOSIGNAL covers only the plain socket; SSL_write has no such flag, which is why
            // serve() blocks SIGPIPE.
            const long n = ssl != nullptr ? SSL_write(ssl, bytes.data() + done, chunk)
                                          : ::send(fd, bytes.data() + done, static_cast<std::size_t>(chunk), MSG_NOSIGNAL);
            if (n <= 0) return false;  // the client stopped reading: what it has is what it gets
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
};

// The request line, headers and the body its Content-Length announces; empty when none came.
std::string readRequest(const Channel& channel) {
    std::string request;
    char buffer[4096];
    std::size_t wanted = std::string::npos;
    // The limit is checked before each read, so a request can end up to 4095 bytes above 1 MiB.
    while (request.size() < 1 << 20) {
        const std::size_t headerEnd = request.find("\r\n\r\n");
        if (headerEnd != std::string::npos && wanted == std::string::npos) {
            wanted = headerEnd + 4;
            std::string lowered = request.substr(0, headerEnd);
            std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
            // Header names ignore case, hence the lowered copy, and the leading line break keeps
            // the match at a line's start. The 17 skips the searched text itself. With the blank
            // line found at 60 and a length of 5, `wanted` is 60 + 4 + 5 = 69.
            const std::size_t at = lowered.find("\r\ncontent-length:");
            if (at != std::string::npos) wanted += std::strtoul(lowered.c_str() + at + 17, nullptr, 10);
        }
        if (wanted != std::string::npos && request.size() >= wanted) break;
        const long n = channel.read(buffer, sizeof buffer);
        // A close, an error or a timeout ends the request early, and what has arrived is still
        // returned.
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    return request;
}

void setTimeouts(int fd, std::chrono::milliseconds left) {
    // A zero timeval would mean no timeout at all, so at least 1 ms is set. 1500 ms becomes 1 s
    // and 500000 microseconds.
    const long ms = std::max<long>(1, static_cast<long>(left.count()));
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

TestCertificates makeTestCertificates() {
    KeyPtr authorityKey(EVP_EC_gen("P-256"));
    KeyPtr serverKey(EVP_EC_gen("P-256"));
    require(authorityKey && serverKey, "EVP_EC_gen");
    const CertPtr authority = makeCertificate(authorityKey.get(), "Sonnarius throwaway test authority", 1, nullptr,
                                              nullptr, true);
    const CertPtr server =
        makeCertificate(serverKey.get(), "localhost", 2, authority.get(), authorityKey.get(), false);
    // The authority's private key is not returned and is freed here, so nothing more can be signed
    // with it.
    return {pemOf(authority.get()), pemOf(server.get()), pemOf(serverKey.get())};
}

LoopbackServer::LoopbackServer(std::vector<ScriptedAnswer> script, Options options)
    : script_(std::move(script)), options_(options) {
    if (options_.tls) certificates_ = makeTestCertificates();
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, so servers running side by side do not collide;
    // getsockname then tells which one it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(stopPipe_, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("loopback server: ") + std::strerror(errno));
    port_ = ntohs(address.sin_port);
    // Started last, because the thread uses the certificates, the listener and the pipe without a
    // lock.
    thread_ = std::thread(&LoopbackServer::serve, this);
}

LoopbackServer::~LoopbackServer() {
    // The byte is never read, so the pipe stays readable and later waits end at once too. The
    // descriptors are closed only after the join, when the thread can no longer use them.
    if (stopPipe_[1] >= 0) (void)!::write(stopPipe_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (int fd : {listener_, stopPipe_[0], stopPipe_[1]})
        if (fd >= 0) ::close(fd);
}

std::string LoopbackServer::url(const std::string& path) const {
    return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

// Joins without asking the server to stop, so it blocks until the script is used up or a wait
// gives up.
std::vector<std::string> LoopbackServer::finish() {
    if (thread_.joinable()) thread_.join();
    return requests_;
}

void LoopbackServer::serve() {
    // A client that hangs up while the answer is written must not end the test program.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    // No deadline of the server's own: it serves until its script is done or it is told to stop, so
    // that a client that comes late on a loaded machine (a program under test that starts slowly) is
    // still answered. Each wait has the poll helper's patience, which only a run gone wrong reaches.
    const int patienceMs = static_cast<int>(options_.patience.count());
    // Waits until `fd` is readable; false when the patience passed or the server is told to stop.
    const auto waitReadable = [&](int fd) {
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
            const int n = ::poll(fds, 2, patienceMs);
            if (n < 0 && errno == EINTR) continue;
            // A stop request wins over a readable `fd`. A hang-up or error on `fd` also counts as
            // readable, and the next call on it reports the cause.
            return n > 0 && fds[1].revents == 0;
        }
    };

    CtxPtr context;
    if (options_.tls) {
        context.reset(SSL_CTX_new(TLS_server_method()));
        BioPtr certificate(BIO_new_mem_buf(certificates_.certificatePem.data(), -1));
        BioPtr key(BIO_new_mem_buf(certificates_.keyPem.data(), -1));
        CertPtr cert(PEM_read_bio_X509(certificate.get(), nullptr, nullptr, nullptr));
        KeyPtr pkey(PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr));
        // The context takes its own references, so the local certificate and key may be freed at
        // the end of this block.
        if (!context || SSL_CTX_use_certificate(context.get(), cert.get()) != 1 ||
            SSL_CTX_use_PrivateKey(context.get(), pkey.get()) != 1)
            return;
    }

    for (const ScriptedAnswer& answer : script_) {
        if (!waitReadable(listener_)) return;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        // Counted before the handshake, so a client that rejects the certificate still counts and
        // uses up its answer, though it leaves no request.
        connections_.fetch_add(1);
        setTimeouts(fd, options_.patience);
        Channel channel{fd, nullptr};
        SslPtr ssl;
        bool ready = true;
        if (options_.tls) {
            ssl.reset(SSL_new(context.get()));
            SSL_set_fd(ssl.get(), fd);
            channel.ssl = ssl.get();
            ready = SSL_accept(ssl.get()) == 1;  // fails when the client does not trust us
            ERR_clear_error();
        }
        if (ready) {
            const std::string request = readRequest(channel);
            if (!request.empty()) requests_.push_back(request);
            switch (answer.kind) {
                case ScriptedAnswer::Kind::Reply: {
                    std::string bytes = "HTTP/1.1 " + std::to_string(answer.status) + " " + reasonPhrase(answer.status) +
                                        "\r\nContent-Type: application/json\r\nContent-Length: " +
                                        std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
                    bytes += answer.body;
                    // The close notice goes out only after a complete answer; it tells a TLS
                    // client that the data was not cut short.
                    if (channel.writeAll(bytes) && ssl) SSL_shutdown(ssl.get());
                    break;
                }
                case ScriptedAnswer::Kind::Close: break;
                case ScriptedAnswer::Kind::Stall:
                    // Until the client gives up (its end becomes readable) or the server must stop.
                    waitReadable(fd);
                    break;
            }
            ERR_clear_error();
        }
        // SSL_set_fd does not hand over the socket, so freeing the SSL object leaves it open for
        // the close below.
        ssl.reset();
        ::close(fd);
    }
}

}  // namespace sonnarius::fixtures
