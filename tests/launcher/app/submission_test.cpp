#include "launcher/app/submission.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "launcher/app/submit_endpoint.h"
#include "launcher/app/submit_run.h"
#include "tests/launcher/app/queued_window.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/common/waiting_fifo.h"
#include "tests/support/https/loopback_server.h"

namespace {

namespace app = sonnarius::app;
using sonnarius::fixtures::LoopbackServer;
using sonnarius::fixtures::ScriptedAnswer;
using sonnarius::fixtures::TempFolder;
using Kind = ScriptedAnswer::Kind;

const std::string kPayload = "{\n  \"format\": \"sonnarius-perftest/2\",\n  \"tester_name\": \"M\u00fcller\"\n}\n";

// Short limits so that a stalled server costs a second, not twenty.
app::SubmitConnection trusting(const std::string& authorities) {
    app::SubmitConnection c;
    c.authorities = authorities;
    // Limits of minutes: a TLS handshake under the sanitizers on a loaded machine can take seconds.
    // The tests of the limits shorten them themselves.
    c.limits.connect = std::chrono::minutes(2);
    c.limits.stall = std::chrono::minutes(2);
    c.limits.total = std::chrono::minutes(2);
    return c;
}

// The server's authority as the launcher's start reads it from --submit-ca.
std::string writeAuthority(const TempFolder& folder, const LoopbackServer& server) {
    const auto path = folder / "authority.pem";
    std::ofstream(path) << server.certificates().authorityPem;
    std::string pem;
    EXPECT_EQ(app::readSubmitAuthorities(path, pem), "");
    // Read once: the exchanges trust these bytes, whatever becomes of the file.
    std::filesystem::remove(path);
    return pem;
}

struct ReplyCase {
    const char* what;
    ScriptedAnswer answer;
    bool answered, ok, duplicate;
    std::int64_t id;
    const char* error;
    const char* detail;
    const char* text;  // what the person reads, in English
};

TEST(Submission, EveryKindOfServerAnswerOverHttps) {
    const std::string big = "{\"ok\":true,\"pad\":\"" + std::string(70 * 1024, 'x') + "\"}";
    const ReplyCase cases[] = {
        {"accepted", {Kind::Reply, 200, "{\"ok\": true, \"id\": 4711}"}, true, true, false, 4711, "", "",
         "Thank you, your data has been received."},
        {"a duplicate", {Kind::Reply, 200, "{\"ok\":true,\"duplicate\":true,\"id\":12}"}, true, true, true, 12, "", "",
         "This data has already been received. Thank you."},
        {"ok but 201", {Kind::Reply, 201, "{\"ok\":true,\"id\":5}"}, true, false, false, 5, "unexpected_response", "",
         "The server rejected the data (unexpected_response). Please save the results and send the file by e-mail."},
        {"503 without a body", {Kind::Reply, 503, ""}, true, false, false, 0, "server_error", "",
         "The server could not store the data. Please try again later or save the results."},
        {"rate limited", {Kind::Reply, 429, "{\"ok\":false,\"error\":\"rate_limited\"}"}, true, false, false, 0,
         "rate_limited", "", "Too many submissions. Please try again later."},
        {"rejected with a detail",
         {Kind::Reply, 400, "{\"ok\":false,\"error\":\"invalid_payload\",\"detail\":\"tests: ten expected\"}"}, true,
         false, false, 0, "invalid_payload", "tests: ten expected",
         "The server rejected the data (invalid_payload tests: ten expected). Please save the results and send the "
         "file by e-mail."},
        {"ok as a string", {Kind::Reply, 200, "{\"ok\":\"true\"}"}, true, false, false, 0, "unexpected_response", "",
         "The server rejected the data (unexpected_response). Please save the results and send the file by e-mail."},
        // A text scan would find "ok" inside the error word and take the answer for success.
        {"the word ok as an error", {Kind::Reply, 200, "{\"error\":\"ok\",\"duplicate\":true}"}, true, false, true, 0,
         "ok", "", "The server rejected the data (ok). Please save the results and send the file by e-mail."},
        {"an answer over the limit", {Kind::Reply, 200, big}, true, false, false, 0, "unexpected_response", "",
         "The server rejected the data (unexpected_response). Please save the results and send the file by e-mail."},
    };
    std::vector<ScriptedAnswer> script;
    for (const ReplyCase& c : cases) script.push_back(c.answer);
    LoopbackServer server(script);
    TempFolder folder;
    const app::HttpClientLibrary library;
    ASSERT_TRUE(library.ready());
    const app::SubmitConnection connection = trusting(writeAuthority(folder, server));

    for (const ReplyCase& c : cases) {
        const app::SubmitReply reply = app::postJson(server.url("/player_performance_submission.php"), kPayload, connection);
        EXPECT_EQ(reply.answered, c.answered) << c.what << ": " << reply.transportError;
        EXPECT_EQ(reply.httpStatus, c.answer.status) << c.what;
        EXPECT_EQ(reply.ok, c.ok) << c.what;
        EXPECT_EQ(reply.duplicate, c.duplicate) << c.what;
        EXPECT_EQ(reply.id, c.id) << c.what;
        EXPECT_EQ(reply.error, c.error) << c.what;
        EXPECT_EQ(reply.detail, c.detail) << c.what;
        EXPECT_EQ(app::describeReply(reply, 1), c.text) << c.what;
    }

    // Each request: one POST over HTTP/1.1 with the client's headers in their order and the
    // payload as its body, without waiting for a "100 Continue".
    const auto requests = server.finish();
    ASSERT_EQ(requests.size(), std::size(cases));
    for (const std::string& request : requests) {
        const std::size_t headEnd = request.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos) << request;
        const std::string head = request.substr(0, headEnd + 2);
        EXPECT_EQ(head.substr(0, head.find("\r\n")), "POST /player_performance_submission.php HTTP/1.1");
        const std::size_t type = head.find("\r\nContent-Type: application/json; charset=utf-8\r\n");
        const std::size_t client = head.find("\r\nX-Sonnarius-Client: perftest/1\r\n");
        const std::size_t accept = head.find("\r\nAccept: application/json\r\n");
        ASSERT_NE(type, std::string::npos) << head;
        EXPECT_LT(type, client) << head;
        EXPECT_LT(client, accept) << head;
        EXPECT_NE(accept, std::string::npos) << head;
        EXPECT_NE(head.find("\r\nUser-Agent: SonnariusPerfTest/1.0.0\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(kPayload.size()) + "\r\n"), std::string::npos);
        EXPECT_EQ(head.find("Expect:"), std::string::npos) << head;
        EXPECT_EQ(head.find("Accept: */*"), std::string::npos) << head;
        EXPECT_EQ(request.substr(headEnd + 4), kPayload);
    }
}

TEST(Submission, AConnectionClosedWithoutAnswerAndAStalledServerAreNotAnswered) {
    LoopbackServer server({{Kind::Close, 0, ""}, {Kind::Stall, 0, ""}});
    TempFolder folder;
    const app::HttpClientLibrary library;
    const app::SubmitConnection connection = trusting(writeAuthority(folder, server));

    const app::SubmitReply closed = app::postJson(server.url("/submit"), kPayload, connection);
    EXPECT_FALSE(closed.answered);
    EXPECT_EQ(closed.httpStatus, 0);
    EXPECT_NE(closed.transportError.find("(52)"), std::string::npos) << closed.transportError;

    // The client's own limit on a silent server ends the wait (code 28), long before the server would
    // hang up. The stall limit, not the whole exchange's: it counts from when the request went out,
    // so a handshake however slow on a loaded machine is never cut by it.
    app::SubmitConnection impatient = connection;
    impatient.limits.stall = std::chrono::seconds(1);
    const app::SubmitReply stalled = app::postJson(server.url("/submit"), kPayload, impatient);
    EXPECT_FALSE(stalled.answered);
    EXPECT_NE(stalled.transportError.find("(28)"), std::string::npos) << stalled.transportError;
    EXPECT_EQ(app::describeReply(stalled, 1).substr(0, 31), "No connection to the server (Op");
    EXPECT_EQ(server.finish().size(), 2u);  // both requests arrived whole
}

TEST(Submission, AServerWhoseAuthorityIsNotTrustedIsRefusedWithTheTlsError) {
    LoopbackServer server({{Kind::Reply, 200, "{\"ok\":true}"}, {Kind::Reply, 200, "{\"ok\":true}"}});
    TempFolder folder;
    const app::HttpClientLibrary library;
    // The system's authorities: this computer's servers get no exemption.
    const app::SubmitReply systemStore = app::postJson(server.url("/submit"), kPayload, trusting(""));
    EXPECT_FALSE(systemStore.answered);
    EXPECT_NE(systemStore.transportError.find("SSL certificate problem"), std::string::npos)
        << systemStore.transportError;
    EXPECT_NE(systemStore.transportError.find("(60)"), std::string::npos) << systemStore.transportError;

    // Another throwaway authority is no better.
    const app::SubmitReply otherAuthority = app::postJson(server.url("/submit"), kPayload,
                                                          trusting(sonnarius::fixtures::makeTestCertificates().authorityPem));
    EXPECT_FALSE(otherAuthority.answered);
    EXPECT_NE(otherAuthority.transportError.find("SSL certificate problem"), std::string::npos)
        << otherAuthority.transportError;
    EXPECT_TRUE(server.finish().empty());  // no request was sent over either connection
}

// --submit-ca is read whole at the start, as a document is: a file whose certificates the TLS
// library can read, one at least. What is no such file is refused with why (a FIFO without waiting
// on it), and so is a file that holds no certificate or a damaged one, by the line its block begins
// on: either would have failed the submission at the test's end.
TEST(Submission, TheAuthoritiesAreReadOnceAtTheStartAndMustHoldCertificatesThatRead) {
    TempFolder folder;
    const std::string certificate = sonnarius::fixtures::makeTestCertificates().authorityPem;
    const std::string other = sonnarius::fixtures::makeTestCertificates().authorityPem;
    const std::string ours = "# ours\n" + certificate + "\n" + other;
    sonnarius::fixtures::writeWholeFile(folder / "ca.pem", ours);
    sonnarius::fixtures::writeWholeFile(folder / "empty.pem", "");
    sonnarius::fixtures::writeWholeFile(folder / "key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    // The second certificate's body cut short, then one whose end line is missing.
    const std::size_t cut = other.find('\n', other.find('\n') + 1);
    sonnarius::fixtures::writeWholeFile(folder / "cut.pem",
                                        certificate + other.substr(0, cut + 1) + "-----END CERTIFICATE-----\n");
    sonnarius::fixtures::writeWholeFile(folder / "open.pem", "\n" + other.substr(0, cut + 1));
    std::filesystem::create_directory(folder / "folder.pem");
    sonnarius::fixtures::WaitingFifo fifo(folder / "fifo.pem");
    const auto in = [&](const char* name) { return (folder / name).string(); };
    const std::size_t certificateLines = static_cast<std::size_t>(std::count(certificate.begin(), certificate.end(), '\n'));
    const std::string noCertificate = ": holds no PEM certificate (a line \"-----BEGIN CERTIFICATE-----\")";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"ca.pem", ""},
        {"missing.pem", in("missing.pem") + ": No such file or directory"},
        {"folder.pem", in("folder.pem") + ": Is a directory"},
        {"fifo.pem", in("fifo.pem") + ": it is a FIFO, not a regular file"},
        {"empty.pem", in("empty.pem") + noCertificate},
        {"key.pem", in("key.pem") + noCertificate},
        {"cut.pem", in("cut.pem") + ":" + std::to_string(certificateLines + 1) +
                        ": the certificate that begins here cannot be read ("},
        {"open.pem", in("open.pem") + ":2: the certificate that begins here has no line \"-----END CERTIFICATE-----\""},
    };
    for (const auto& [name, said] : cases) {
        SCOPED_TRACE(name);
        std::string pem = "left from before";
        const std::string refusal = app::readSubmitAuthorities(folder / name, pem);
        if (said.ends_with('(')) {
            EXPECT_TRUE(refusal.starts_with(said)) << refusal;  // the TLS library's words follow
            EXPECT_TRUE(refusal.ends_with(")") && refusal.size() > said.size() + 1) << refusal;
        } else {
            EXPECT_EQ(refusal, said);
        }
        EXPECT_EQ(pem, said.empty() ? ours : "");
    }
    EXPECT_FALSE(fifo.readerWaited());
}

TEST(Submission, PlainHttpReachesThisComputerOnly) {
    LoopbackServer server({{Kind::Reply, 200, "{\"ok\":true,\"id\":1}"}}, {false});
    const app::HttpClientLibrary library;
    const app::SubmitReply local = app::postJson(server.url("/r"), kPayload, trusting(""));
    EXPECT_TRUE(local.ok) << local.transportError;
    EXPECT_EQ(server.finish().size(), 1u);

    // Refused before any connection: no name is even looked up.
    const app::SubmitReply remote = app::postJson("http://results.example.org/r", kPayload, trusting(""));
    EXPECT_FALSE(remote.answered);
    EXPECT_NE(remote.transportError.find("plain http is only allowed to this computer"), std::string::npos)
        << remote.transportError;
}

TEST(Submission, OnlyHttpsAddressesOrPlainHttpToThisComputerAreTaken) {
    const struct {
        const char* url;
        const char* error;  // a part of the refusal; empty when taken
        const char* host;
        bool loopback;
    } cases[] = {
        {"https://results.example.org/player_performance_submission.php", "", "results.example.org", false},
        {"HTTPS://Results.Example.org:8443/x", "", "Results.Example.org", false},
        {"http://localhost:8080/x", "", "localhost", true},
        {"http://LOCALHOST/x", "", "LOCALHOST", true},
        {"http://127.0.0.1/x", "", "127.0.0.1", true},
        {"http://127.8.9.10/x", "", "127.8.9.10", true},
        {"http://[::1]:9000/x", "", "[::1]", true},
        {"http://results.example.org/x", "plain http is only allowed to this computer", "results.example.org", false},
        {"http://localhost.example.org/x", "plain http is only allowed", "localhost.example.org", false},
        {"http://128.0.0.1/x", "plain http is only allowed", "128.0.0.1", false},
        {"ftp://127.0.0.1/x", "is not an https address", "127.0.0.1", true},
        {"https://user:secret@results.example.org/x", "carries a user name or password", "results.example.org", false},
        {"results.example.org/x", "is not an", "", false},
        {"https://", "is not an address", "", false},
    };
    for (const auto& c : cases) {
        const app::SubmitAddress address = app::checkSubmitUrl(c.url);
        if (*c.error == '\0') {
            EXPECT_EQ(address.error, "") << c.url;
        } else {
            EXPECT_NE(address.error.find(c.error), std::string::npos) << c.url << ": " << address.error;
        }
        if (*c.host != '\0') {
            EXPECT_EQ(address.host, c.host) << c.url;
        }
        EXPECT_EQ(address.loopback, c.loopback) << c.url;
    }
}

TEST(Submission, RepliesAreReadAsJsonNotScannedForWords) {
    const struct {
        int status;
        const char* body;
        bool cut;
        bool ok;
        std::int64_t id;
        const char* error;
    } cases[] = {
        {200, "{\"ok\":true,\"id\":-7}", false, true, -7, ""},
        {200, "{\"detail\":\"\\\"ok\\\": true\",\"ok\":false}", false, false, 0, "unexpected_response"},
        {200, "not json at all, \"ok\": true", false, false, 0, "unexpected_response"},
        {200, "[true]", false, false, 0, "unexpected_response"},
        {200, "{\"ok\":true}", true, false, 0, "unexpected_response"},
        {500, "{\"ok\":true}", false, false, 0, "server_error"},
        {502, "<html>Bad gateway</html>", false, false, 0, "server_error"},
        {418, "{\"ok\":false,\"error\":\"\"}", false, false, 0, "unexpected_response"},
        {200, "{\"ok\":1}", false, false, 0, "unexpected_response"},
        // An answer whose texts are not UTF-8 (or hold an encoded surrogate) is no answer to show.
        {400, "{\"ok\":false,\"error\":\"bad_\xFF\xFE\"}", false, false, 0, "unexpected_response"},
        {400, "{\"ok\":false,\"error\":\"x\",\"detail\":\"\xED\xA0\x80\"}", false, false, 0, "unexpected_response"},
    };
    for (const auto& c : cases) {
        const app::SubmitReply reply = app::parseReply(c.status, c.body, c.cut);
        EXPECT_TRUE(reply.answered) << c.body;
        EXPECT_EQ(reply.ok, c.ok) << c.body;
        EXPECT_EQ(reply.id, c.id) << c.body;
        EXPECT_EQ(reply.error, c.error) << c.body;
    }
    app::SubmitReply unanswered;
    unanswered.transportError = "Could not resolve host: results.example.org (6)";
    EXPECT_EQ(app::describeReply(unanswered, 0),
              "Keine Verbindung zum Server (Could not resolve host: results.example.org (6)). Bitte pr\u00fcfen Sie "
              "die Internetverbindung oder speichern Sie die Ergebnisse.");
}

// A box after a submission the server did not take says where it went and what came back.
TEST(Submission, AFailedSubmissionNamesTheAddressAndTheServersAnswer) {
    const std::string endpoint = "https://results.example.org/player_performance_submission.php";
    app::SubmitReply unanswered;
    unanswered.transportError = "Could not resolve host: results.example.org (6)";
    const app::SubmitReply failed = app::parseReply(503, "{\"error\":\"server_error\"}");
    const app::SubmitReply refused = app::parseReply(400, "{\"error\":\"invalid_payload\",\"detail\":\"x\"}");
    const app::SubmitReply taken = app::parseReply(200, "{\"ok\":true,\"id\":7}");
    ASSERT_TRUE(taken.ok);
    EXPECT_EQ(app::replyPlace(unanswered, endpoint), endpoint);
    EXPECT_EQ(app::replyPlace(failed, endpoint), endpoint + ": HTTP 503 server_error");
    EXPECT_EQ(app::replyPlace(refused, endpoint), endpoint + ": HTTP 400 invalid_payload");
    EXPECT_EQ(app::replyPlace(taken, endpoint), "");
}

TEST(Submission, TheEndpointIsTheCommandLinesThenTheSettingsThenTheBuilds) {
    app::LauncherOptions options;
    app::LauncherSettings settings;
    EXPECT_EQ(app::builtInSubmitUrl(), "");  // this build submits nowhere unless told
    EXPECT_EQ(app::submissionEndpoint(options, settings, false), "");
    EXPECT_EQ(app::submissionEndpoint(options, settings, false, "https://built.example.org/p"),
              "https://built.example.org/p");
    settings.submitUrl = "https://configured.example.org/p";
    EXPECT_EQ(app::submissionEndpoint(options, settings, false, "https://built.example.org/p"),
              "https://configured.example.org/p");
    // Generated figures go only where the command line sends them.
    EXPECT_EQ(app::submissionEndpoint(options, settings, true, "https://built.example.org/p"), "");
    options.submitUrl = "https://127.0.0.1:4443/p";
    EXPECT_EQ(app::submissionEndpoint(options, settings, true), "https://127.0.0.1:4443/p");
    EXPECT_EQ(app::submissionEndpoint(options, settings, false), "https://127.0.0.1:4443/p");
}


TEST(SubmitRunConcurrency, TheReplyReachesTheWindowAndAnAbandonedExchangeEndsAtOnce) {
    // Limits of minutes: the abandon, not a limit, must end the stalled exchange however late the
    // test's thread gets to it.
    LoopbackServer server({{Kind::Reply, 200, "{\"ok\":true,\"id\":9}"}, {Kind::Stall, 0, ""}},
                          {true, std::chrono::minutes(11)});
    TempFolder folder;
    const app::HttpClientLibrary library;
    app::SubmitConnection connection = trusting(writeAuthority(folder, server));
    connection.limits.stall = std::chrono::minutes(10);
    connection.limits.total = std::chrono::minutes(10);
    sonnarius::app::testing::QueuedWindow window;
    std::vector<app::SubmitReply> replies;
    const auto keep = [&](const app::SubmitReply& r) { replies.push_back(r); };

    app::SubmitRun run;
    std::string error;
    ASSERT_TRUE(run.start(server.url("/a"), kPayload, connection, window, keep, error)) << error;
    while (window.queued() < 1) std::this_thread::yield();
    window.runAll();
    run.join();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].ok);
    EXPECT_EQ(replies[0].id, 9);

    // The window closes during an exchange that would stall until its ten-minute limit: the
    // exchange ends at its next progress check, as abandoned (the limit would have ended it as a
    // stall).
    ASSERT_TRUE(run.start(server.url("/b"), kPayload, connection, window, keep, error)) << error;
    while (server.connections() < 2) std::this_thread::yield();
    run.abandon();
    run.join();
    window.runAll();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_FALSE(replies[1].answered);
    EXPECT_EQ(replies[1].transportError, "the submission was abandoned");
}

}  // namespace
