#include "platform/pem_certificates.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "common/document_lines.h"

namespace sonnarius::platform {

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// A line of a PEM block as OpenSSL takes it: blanks after the marker do not count.
bool isMarker(std::string_view line, std::string_view marker) {
    if (!line.starts_with(marker)) return false;
    return line.substr(marker.size()).find_first_not_of(" \t\r") == std::string_view::npos;
}

// Why OpenSSL cannot read one block, begin and end lines included; empty when it can.
std::string blockRefusal(std::string_view block) {
    ERR_clear_error();
    if (block.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return "too large";
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(block.data(), static_cast<int>(block.size())),
                                                        &BIO_free);
    if (!bio) return "no memory";
    X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (certificate != nullptr) {
        X509_free(certificate);
        return {};
    }
    // The first error says what was wrong (a length, a tag); the last only which layer gave up.
    const unsigned long error = ERR_peek_error();
    const char* reason = error == 0 ? nullptr : ERR_reason_error_string(error);
    ERR_clear_error();
    return reason == nullptr ? std::string("unreadable") : std::string(reason);
}

}  // namespace

std::string pemCertificatesRefusal(std::string_view text, std::string_view source) {
    DocumentLines lines(text, std::string(source));
    bool any = false;
    std::uint32_t beginLine = 0;
    std::size_t beginAt = 0;
    while (lines.next()) {
        const std::string_view line = lines.line();
        const auto at = static_cast<std::size_t>(line.data() - text.data());
        if (beginLine == 0 && isMarker(line, kBegin)) {
            beginLine = lines.number();
            beginAt = at;
        } else if (beginLine != 0 && isMarker(line, kEnd)) {
            const std::string why = blockRefusal(text.substr(beginAt, at + line.size() - beginAt));
            if (!why.empty())
                return lineRefusal(source, beginLine, "the certificate that begins here cannot be read (" + why + ")");
            any = true;
            beginLine = 0;
        }
    }
    if (beginLine != 0)
        return lineRefusal(source, beginLine,
                           "the certificate that begins here has no line \"" + std::string(kEnd) + "\"");
    if (!any) return std::string(source) + ": holds no PEM certificate (a line \"" + std::string(kBegin) + "\")";
    return {};
}

}  // namespace sonnarius::platform
