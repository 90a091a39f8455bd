/*
 * Sends one JSON payload with libcurl and turns whatever comes back into a SubmitReply. postJson
 * puts the address through checkSubmitUrl, sets up a transfer whose callbacks share an Exchange,
 * and gives the status and the collected body to parseReply. A failure before or during the
 * transfer leaves through unanswered instead, so a caller gets either a transport error or an
 * answered reply. describeReply and replyPlace turn both kinds into text. readSubmitAuthorities
 * runs ahead of all this and supplies the certificate text that the connection carries.
 */
#include "launcher/app/submission.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "common/shown_name.h"
#include "launcher/pack/launcher_json.h"
#include "launcher/texts/reason_texts.h"
#include "launcher/texts/text_format.h"
#include "launcher/texts/ui_texts.h"
#include "platform/library_wait.h"
#include "platform/pem_certificates.h"
#include "platform/regular_file.h"

namespace sonnarius::app {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One part of a parsed address; empty when the address has none.
std::string urlPart(CURLU* url, CURLUPart part) {
    // curl allocates the text and wants it back through curl_free, hence the copy. A missing part
    // and an empty one look the same to the caller.
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
    std::string value(text);
    curl_free(text);
    return value;
}

std::string lower(std::string text) {
    // std::tolower is undefined for negative values, which a signed char holds for bytes from 128
    // up.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isLoopbackHost(const std::string& host) {
    const std::string name = lower(host);
    if (name == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    // An address writes an IPv6 host in brackets, which inet_pton does not take: "[::1]" has five
    // characters, and the three from index 1 are "::1".
    const std::string bare = name.size() >= 2 && name.front() == '[' && name.back() == ']'
                                 ? name.substr(1, name.size() - 2)
                                 : name;
    in6_addr v6{};
    return inet_pton(AF_INET6, bare.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// State that postJson shares with curl's two callbacks. They run inside curl_easy_perform on the
// same thread, so only the flag that another thread sets has to be atomic.
struct Exchange {
    std::string body;
    bool cut = false;
    const std::atomic<bool>* abandon = nullptr;
};

// curl calls this once for each piece that arrives, so the body grows by appending.
size_t takeBody(char* data, size_t size, size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const size_t bytes = size * count;
    exchange.body.append(data, bytes);
    // Checked after appending: 65536 bytes still pass, one more sets cut. The mark lets postJson
    // tell this deliberate stop from a real write error.
    if (exchange.body.size() > kReplyLimit) {
        // A short count ends the transfer: the answer is too long to be one of ours.
        exchange.cut = true;
        return 0;
    }
    return bytes;
}

// curl calls this now and then during the transfer, also while no data moves. A result other than
// 0 ends it with CURLE_ABORTED_BY_CALLBACK.
int checkAbandon(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& exchange = *static_cast<Exchange*>(user);
    return exchange.abandon != nullptr && exchange.abandon->load() ? 1 : 0;
}

std::string clientError(CURLcode code, const char* detail) {
    // The text in the error buffer names the particulars, so it is preferred to curl's general
    // text for the code.
    std::string text = detail != nullptr && *detail != '\0' ? detail : curl_easy_strerror(code);
    // Trailing line ends, blanks and full stops go so that the code can follow: "Connection
    // refused.\n" with code 7 becomes "Connection refused (7)".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    if (text.empty()) return "HTTP client error " + std::to_string(static_cast<int>(code));
    return text + " (" + std::to_string(static_cast<int>(code)) + ")";
}

// answered keeps its default of false, which is what describeReply and replyPlace go by.
SubmitReply unanswered(std::string error) {
    SubmitReply reply;
    reply.transportError = std::move(error);
    return reply;
}

}  // namespace

HttpClientLibrary::HttpClientLibrary() : ready_(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}

HttpClientLibrary::~HttpClientLibrary() {
    // curl wants one clean-up for each successful set-up, and none for a failed one.
    if (ready_) curl_global_cleanup();
}

std::string readSubmitAuthorities(const std::filesystem::path& path, std::string& pem) {
    // Emptied first and filled only after the last check, so a refusal leaves no certificate text
    // behind.
    pem.clear();
    std::string bytes;
    const platform::RegularFileRead read = platform::readRegularFile(path, kMaxAuthoritiesBytes, bytes);
    if (read != platform::RegularFileRead::ok) {
        // Copied at once, since building the message may itself change errno.
        const int error = errno;
        return shownName(path) + ": " + platform::readRefusalText(read, path, kMaxAuthoritiesBytes, error);
    }
    // Without a certificate the submission could trust nothing, and a damaged one fails the
    // transfer: either would be found only at the test's end.
    if (std::string refusal = platform::pemCertificatesRefusal(bytes, shownName(path)); !refusal.empty()) return refusal;
    pem = std::move(bytes);
    return {};
}

SubmitAddress checkSubmitUrl(std::string_view text) {
    SubmitAddress address;
    // Appended piece by piece: the release compiler misreads the joined form as an overlapping copy.
    std::string quoted(1, '\'');
    quoted += text;
    quoted += '\'';
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) {
        address.error = "the HTTP client cannot parse addresses";
        return address;
    }
    // With no flags set, curl guesses no scheme, so "example.org/x.php" is refused here. The copy
    // gives curl the closing zero byte that a string_view need not have.
    if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0); code != CURLUE_OK) {
        address.error = quoted + " is not an address (" + curl_url_strerror(code) + ")";
        return address;
    }
    const std::string scheme = lower(urlPart(url.get(), CURLUPART_SCHEME));
    address.host = urlPart(url.get(), CURLUPART_HOST);
    address.secure = scheme == "https";
    address.loopback = isLoopbackHost(address.host);
    // The first failing check gives the reason. host, secure and loopback are already set by then,
    // so they are filled in for a refused address too.
    if (scheme != "https" && scheme != "http") {
        address.error = quoted + " is not an https address";
    } else if (!urlPart(url.get(), CURLUPART_USER).empty() || !urlPart(url.get(), CURLUPART_PASSWORD).empty()) {
        // The confirmation names the host the data goes to; a user part would hide it.
        address.error = quoted + " carries a user name or password";
    } else if (address.host.empty()) {
        address.error = quoted + " names no host";
    } else if (!address.secure && !address.loopback) {
        // Names and addresses never cross the network in clear text.
        address.error = quoted + ": plain http is only allowed to this computer (localhost, 127.0.0.1, ::1); use https";
    }
    return address;
}

// The payload, the headers, the error buffer and the exchange are handed to curl as pointers, so
// they must stay alive and unmoved until curl_easy_perform returns.
SubmitReply postJson(const std::string& endpoint, const std::string& payload, const SubmitConnection& connection) {
    const SubmitAddress address = checkSubmitUrl(endpoint);
    if (!address.error.empty()) return unanswered(address.error);

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return unanswered("the HTTP client cannot start");
    curl_slist* headers = nullptr;
    for (const char* header : {"Content-Type: application/json; charset=utf-8", "X-Sonnarius-Client: perftest/1",
                               "Accept: application/json",
                               // The body goes at once, without waiting for a "100 Continue" first.
                               "Expect:"}) {
        // A failed append returns null and leaves the old list standing, so the result goes into a
        // second variable first: otherwise the list could no longer be freed.
        curl_slist* longer = curl_slist_append(headers, header);
        if (longer == nullptr) {
            curl_slist_free_all(headers);
            return unanswered("the HTTP client is out of memory");
        }
        headers = longer;
    }
    const std::unique_ptr<curl_slist, ListDeleter> headerList(headers);

    Exchange exchange;
    exchange.abandon = connection.abandon;
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_URL, endpoint.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, address.secure ? "https" : "http");
    // A 302 is thus the final answer, which parseReply rejects; the payload is not sent on to an
    // address that checkSubmitUrl has not seen.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying. The explicit size below spares it from looking for
    // a closing zero byte.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_USERAGENT, connection.userAgent.c_str());
    // Signals belong to the whole process, and this transfer runs beside other threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connection.limits.connect.count()));
    // Less than 1 byte per second for the stall time, 20 seconds by default, ends the transfer.
    // This limit is in seconds, the connect and total limits in milliseconds.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(connection.limits.stall.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(connection.limits.total.count()));
    // The peer is always checked, this computer's servers too.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 demands that the certificate is made out for the host in the address.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!connection.authorities.empty()) {
        // The bytes the start read and checked, never the file again (it may have changed since),
        // and these alone: not the system's folder of authorities beside them.
        curl_blob blob{const_cast<char*>(connection.authorities.data()), connection.authorities.size(), CURL_BLOB_COPY};
        // The blob is marked for copying, so it may go out of scope before the transfer starts.
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
        curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    // A proxy from the environment is for the network, never for this computer.
    if (address.loopback) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, takeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
    if (connection.abandon != nullptr) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, checkAbandon);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &exchange);
        // Progress reports are off by default, and without this checkAbandon would not be called.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }

    // Bounded by the limits above, and said meanwhile: a name lookup or a server that does not
    // answer holds the submission for up to their sum.
    const platform::LibraryWait wait(platform::resultsServerWait(address.host));
    const CURLcode code = curl_easy_perform(h);
    // A write error with cut set is our own stop at the size limit. The server did respond, so
    // this goes on to parseReply as a rejection, not as a transport error.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && exchange.cut)) {
        if (code == CURLE_ABORTED_BY_CALLBACK) return unanswered("the submission was abandoned");
        return unanswered(clientError(code, errorText));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return parseReply(static_cast<std::int32_t>(status), exchange.body, exchange.cut);
}

SubmitReply parseReply(std::int32_t status, std::string_view body, bool cut) {
    SubmitReply reply;
    reply.answered = true;
    reply.httpStatus = status;
    // A cut body is not parsed at all: ok stays false and the error word is chosen below.
    if (!cut) {
        JsonValue document;
        try {
            document = pack::parseJsonText(body);
        } catch (const std::runtime_error&) {
            // Not JSON: an answer without a usable "ok".
        }
        // Only a JSON true counts; 1 or the string "true" does not.
        const auto literalTrue = [&](const char* name) {
            const JsonValue* member = pack::findJsonMember(document, name);
            return member != nullptr && member->isBool() && member->boolean;
        };
        reply.ok = literalTrue("ok");
        reply.duplicate = literalTrue("duplicate");
        if (const JsonValue* id = pack::findJsonMember(document, "id"); id != nullptr && id->isNumber()) {
            const double whole = std::trunc(id->number);
            // Converting a double outside the integer's range is undefined, and 9.2e18 lies just
            // below 2^63. Beyond it id stays 0; 12.7 becomes 12.
            if (std::fabs(whole) < 9.2e18) reply.id = static_cast<std::int64_t>(whole);
        }
        reply.error = jsonStringOrEmpty(pack::findJsonMember(document, "error"));
        reply.detail = jsonStringOrEmpty(pack::findJsonMember(document, "detail"));
    }
    if (reply.ok && status != 200) reply.ok = false;
    // Gives each rejection an error word: 503 without one becomes "server_error", a 200 without a
    // usable "ok" becomes "unexpected_response".
    if (!reply.ok && reply.error.empty()) reply.error = status >= 500 ? "server_error" : "unexpected_response";
    return reply;
}

std::string describeReply(const SubmitReply& reply, std::int32_t language) {
    using texts::tr;
    // Comes first because the other fields hold only defaults when nothing was answered. The error
    // word is tested before the status, so a 503 that says "rate_limited" still gets the text for
    // that.
    if (!reply.answered) return texts::formatText(tr(language, 81), {texts::localizeReason(reply.transportError, language)});
    if (reply.ok) return std::string(tr(language, reply.duplicate ? 77 : 76));
    if (reply.error == "rate_limited") return std::string(tr(language, 78));
    if (reply.error == "server_error" || reply.httpStatus >= 500) return std::string(tr(language, 80));
    std::string what = reply.error;
    if (!reply.detail.empty()) {
        what += ' ';
        what += reply.detail;
    }
    return texts::formatText(tr(language, 79), {what});
}

std::string replyPlace(const SubmitReply& reply, const std::string& endpoint) {
    if (reply.ok) return {};
    if (!reply.answered) return endpoint;
    std::string place = endpoint + ": HTTP " + std::to_string(reply.httpStatus);
    if (!reply.error.empty()) place += " " + reply.error;
    return place;
}

}  // namespace sonnarius::app
