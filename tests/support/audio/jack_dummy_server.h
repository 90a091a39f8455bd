#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/jack_client.h"
#include "tests/support/polling/child_process.h"

extern char** environ;

// A JACK server on the dummy back end that a test starts under a name of its own and stops by
// its process id. Clients of this process reach it through JACK_DEFAULT_SERVER.
namespace sonnarius::audio::testing {

class JackDummyServer {
public:
    JackDummyServer(std::uint32_t rate, std::uint32_t period) {
        name_ = "sonnarius-test-" + std::to_string(::getpid()) + "-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        const std::string rateText = std::to_string(rate), periodText = std::to_string(period);
        // jackd keeps a machine-wide table of a few servers; while parallel tests fill it, a new
        // server exits at once with "Too many servers already active". Those tests end within
        // minutes, so a full table is waited out, not reported as a missing jackd.
        const auto slotDeadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        for (int attempt = 0;; ++attempt) {
            const Start start = startOnce(rateText, periodText);
            if (start == Start::Running || start == Start::Failed) return;
            if (std::chrono::steady_clock::now() >= slotDeadline) {
                why_ = "jackd found no free server slot within 5 minutes (\"Too many servers already active\")";
                return;
            }
            // Spread the retries so that waiting tests do not all try at the same moment.
            const long jitter = (::getpid() * 37 + attempt * 101) % 400;
            std::this_thread::sleep_for(std::chrono::milliseconds(200 + jitter));
        }
    }
    // A server that does not end at SIGTERM within the common patience is killed.
    ~JackDummyServer() {
        server_.stop(SIGTERM);
        ::unsetenv("JACK_DEFAULT_SERVER");
    }
    JackDummyServer(const JackDummyServer&) = delete;
    JackDummyServer& operator=(const JackDummyServer&) = delete;

    // Empty when the server runs; else why the JACK tests skip.
    const std::string& unavailable() const { return why_; }
    const std::string& name() const { return name_; }
    // The server's process id; -1 when it does not run.
    pid_t pid() const { return server_.pid(); }

private:
    enum class Start { Running, Failed, NoSlot };

    Start startOnce(const std::string& rateText, const std::string& periodText) {
        // Through setpriv, the server is sent SIGTERM when the test process ends, however it
        // ends (a crash, a ctest timeout's kill): no server outlives its test.
        std::vector<std::string> args = {"setpriv", "--pdeathsig", "TERM", "jackd", "-n", name_, "-r",
                                         "-d",      "dummy",       "-r",   rateText, "-p", periodText};
        ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        char logPath[] = "/tmp/sonnarius-jackd-XXXXXX";
        const int logFd = ::mkstemp(logPath);
        if (logFd >= 0) ::close(logFd);
        const std::string log = logFd >= 0 ? logPath : "/dev/null";
        if (!spawn(args, log)) {
            args.erase(args.begin(), args.begin() + 3);  // without util-linux: the server alone
            if (!spawn(args, log)) {
                why_ = "jackd cannot be started (install jackd2: scripts/install-deps.sh)";
                if (logFd >= 0) ::unlink(logPath);
                return Start::Failed;
            }
        }
        ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        const Start start = awaitClients(log);
        // The server keeps the file open; its name is not needed once it runs or has exited.
        if (logFd >= 0) ::unlink(logPath);
        return start;
    }

    // The server needs a moment to create its sockets; a client that joins proves it is up.
    Start awaitClients(const std::string& log) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            if (platform::JackClient::serverRunning()) return Start::Running;
            if (!server_.running()) {
                server_ = fixtures::ChildProcess();
                const std::string said = whatItSaid(log);
                if (said.find("Too many servers") != std::string::npos) return Start::NoSlot;
                why_ = "jackd exited at start (jackd2 not installed, no /dev/shm, or the dummy back end missing)";
                if (!said.empty()) why_ += "; it said: " + said;
                return Start::Failed;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        why_ = "jackd did not accept clients within a minute";
        return Start::Failed;
    }

    // What jackd wrote to standard error, its lines joined, cut at 600 characters.
    static std::string whatItSaid(const std::string& path) {
        std::ifstream in(path);
        std::string text, line;
        while (std::getline(in, line))
            if (!line.empty()) text = text.empty() ? line : text + " | " + line;
        return text.size() > 600 ? text.substr(0, 600) : text;
    }

    bool spawn(std::vector<std::string>& args, const std::string& log) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_TRUNC, 0);
        pid_t pid = -1;
        const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned == 0) server_ = fixtures::ChildProcess(pid);
        return spawned == 0;
    }

    fixtures::ChildProcess server_;  // not started while no server runs
    std::string name_;
    std::string why_;
};

// A connection made or undone from outside the client that owns either port, as a user patches with
// a tool of the server's, on the server of JACK_DEFAULT_SERVER; true when the server did it. Through
// the platform's client, whose opens and closes keep clients of one name on other servers apart.
enum class Patch { Connect, Disconnect };
inline bool jackPatch(Patch patch, const std::string& from, const std::string& to) {
    const platform::JackOpenResult patcher = platform::JackClient::open("sonnarius-patcher");
    if (!patcher.client) return false;
    return patch == Patch::Connect ? patcher.client->connect(from, to) : patcher.client->disconnect(from, to);
}

// The ports `from` is connected to on the server of JACK_DEFAULT_SERVER, as a client outside both
// sees them.
inline std::vector<std::string> jackConnections(const std::string& from) {
    const platform::JackOpenResult lister = platform::JackClient::open("sonnarius-lister");
    return lister.client ? lister.client->connections(from) : std::vector<std::string>{};
}

inline bool jackConnected(const std::string& from, const std::string& to) {
    const std::vector<std::string> ports = jackConnections(from);
    return std::find(ports.begin(), ports.end(), to) != ports.end();
}

// A JACK program's standard error without the lines Berkeley DB writes there itself. The JACK
// library keeps its metadata in one database of the user's (/dev/shm/jack_db-<uid>, no setting
// moves it), which every server removes as it stops: a client that opens while a parallel test's
// server stops finds it half made, and after up to 18 s of retries the database says so on
// standard error ("BDB1546 unable to join the environment"), past the library's error function
// that the programs route. Every other line is the program's own, or one it failed to keep quiet.
inline std::string withoutDatabaseLines(const std::string& err) {
    std::string kept;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        end = end == std::string::npos ? err.size() : end + 1;
        const std::string_view line(err.data() + start, end - start);
        const bool database = line.size() > 7 && line.substr(0, 3) == "BDB" &&
                              std::all_of(line.begin() + 3, line.begin() + 7, [](char c) { return c >= '0' && c <= '9'; }) &&
                              line[7] == ' ';
        if (!database) kept += line;
        start = end;
    }
    return kept;
}

}  // namespace sonnarius::audio::testing
