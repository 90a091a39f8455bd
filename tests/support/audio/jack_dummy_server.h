#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/jack_client.h"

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
        // Through setpriv, the server is sent SIGTERM when the test process ends, however it
        // ends (a crash, a ctest timeout's kill): no server outlives its test.
        std::vector<std::string> args = {"setpriv", "--pdeathsig", "TERM", "jackd", "-n", name_, "-r",
                                         "-d",      "dummy",       "-r",   rateText, "-p", periodText};
        ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        if (!spawn(args)) {
            args.erase(args.begin(), args.begin() + 3);  // without util-linux: the server alone
            if (!spawn(args)) {
                pid_ = -1;
                why_ = "jackd cannot be started (install jackd2: scripts/install-deps.sh)";
                return;
            }
        }
        ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        // The server needs a moment to create its sockets; a client that joins proves it is up.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (platform::JackClient::serverRunning()) return;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                why_ = "jackd exited at start (jackd2 not installed, no /dev/shm, or the dummy back end missing)";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        why_ = "jackd did not accept clients within 10 s";
    }
    ~JackDummyServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        ::unsetenv("JACK_DEFAULT_SERVER");
    }
    JackDummyServer(const JackDummyServer&) = delete;
    JackDummyServer& operator=(const JackDummyServer&) = delete;

    // Empty when the server runs; else why the JACK tests skip.
    const std::string& unavailable() const { return why_; }
    const std::string& name() const { return name_; }

private:
    bool spawn(std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return spawned == 0;
    }

    pid_t pid_ = -1;
    std::string name_;
    std::string why_;
};

}  // namespace sonnarius::audio::testing
