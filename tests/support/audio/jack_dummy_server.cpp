#include "tests/support/audio/jack_dummy_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "tests/support/audio/jack_server_table.h"
#include "tests/support/polling/poll.h"

extern char** environ;

namespace sonnarius::audio::testing {

// Through setpriv the server is sent SIGTERM when the starting process ends, however it ends (a
// crash, a ctest timeout's kill), so that no server outlives its test; without util-linux, the
// server alone.
fixtures::ChildProcess startJackDummyServer(const std::string& name, const std::string& rate,
                                            const std::string& period, const std::string& log) {
    std::vector<std::string> args = {"setpriv", "--pdeathsig", "TERM", "jackd", "-n", name, "-r",
                                     "-d",      "dummy",       "-r",   rate,    "-p", period};
    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    for (int withSetpriv = 1; withSetpriv >= 0; --withSetpriv) {
        std::vector<char*> argv;
        for (std::size_t i = withSetpriv ? 0 : 3; i < args.size(); ++i) argv.push_back(args[i].data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_TRUNC, 0);
        pid_t pid = -1;
        const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned == 0) return fixtures::ChildProcess(pid);
    }
    return fixtures::ChildProcess();
}

namespace {

bool holdsSlot(const std::string& name, pid_t pid) {
    const auto slots = readJackServerTable();
    return slots && std::find(slots->begin(), slots->end(), JackServerSlot{pid, name}) != slots->end();
}

// What jackd wrote to standard error, its lines joined, cut at 600 characters.
std::string whatItSaid(const std::string& path) {
    std::ifstream in(path);
    std::string text, line;
    while (std::getline(in, line))
        if (!line.empty()) text = text.empty() ? line : text + " | " + line;
    return text.size() > 600 ? text.substr(0, 600) : text;
}

}  // namespace

std::string jackTestServerName(int index) { return "sonnarius-test-" + std::to_string(index); }

std::filesystem::path jackServerNameLock(const std::string& name) {
    return "/dev/shm/sonnarius-jack-server-" + std::to_string(::getuid()) + "-" + name + ".lock";
}

int freeDeadJackSlots() {
    int freed = 0;
    for (const JackServerSlot& slot : deadJackServers()) {
        if (slot.name.rfind("sonnarius-", 0) != 0) continue;
        platform::FileLock lock;
        // A name another process holds is started by it, which takes the slot over itself.
        if (!lock.acquire(jackServerNameLock(slot.name))) continue;
        if (holdsSlot(slot.name, slot.pid) && processGone(slot.pid)) {
            fixtures::ChildProcess server = startJackDummyServer(slot.name, "48000", "1024", "/dev/null");
            if (!server.started()) return freed;  // no jackd: nothing can free a slot
            // JACK gives the dead server's slot to the new one as it registers the name; ended by
            // SIGTERM, it gives the slot up.
            fixtures::pollUntil([&] { return !server.running() || holdsSlot(slot.name, server.pid()); },
                                std::chrono::minutes(1));
            const pid_t pid = server.pid();
            server.stop(SIGTERM);
            if (!holdsSlot(slot.name, slot.pid) && !holdsSlot(slot.name, pid)) ++freed;
        }
        lock.releaseAndRemove();
    }
    return freed;
}

JackDummyServer::JackDummyServer(std::uint32_t rate, std::uint32_t period) {
    const std::string rateText = std::to_string(rate), periodText = std::to_string(period);
    freeDeadJackSlots();
    // Names whose server runs outside the locks (a process that took a killed server's id, or one
    // still ending), passed over by this server.
    bool passedOver[kJackTestServerNames] = {};
    Start last = Start::NoSlot;
    const bool settled = fixtures::pollUntil(
        [&] {
            int index = -1;
            for (int i = 0; i < kJackTestServerNames && index < 0; ++i) {
                if (passedOver[i]) continue;
                name_ = jackTestServerName(i);
                // Where no lock can be had at all (no /dev/shm to write in), none guards the name.
                if (claim_.acquire(jackServerNameLock(name_)) || !claim_.error().empty()) index = i;
            }
            if (index < 0) return false;  // every name's server runs: one of them ends within minutes
            last = startOnce(rateText, periodText);
            if (last == Start::Running || last == Start::Failed) return true;
            if (claim_.held()) claim_.releaseAndRemove();
            if (last == Start::NameInUse) passedOver[index] = true;
            // Parallel tests fill the table with live servers; they end within minutes.
            if (last == Start::NoSlot) freeDeadJackSlots();
            return false;
        },
        fixtures::kPatience, std::chrono::milliseconds(200));
    if (!settled) {
        why_ = last == Start::NoSlot
                   ? "jackd found no free server slot within 5 minutes (\"Too many servers already active\")"
                   : "every test server name was in use by a server outside the tests for 5 minutes";
        name_.clear();
    }
}

JackDummyServer::~JackDummyServer() {
    server_.stop(SIGTERM);
    ::unsetenv("JACK_DEFAULT_SERVER");
    if (claim_.held()) claim_.releaseAndRemove();
}

JackDummyServer::Start JackDummyServer::startOnce(const std::string& rateText, const std::string& periodText) {
    char logPath[] = "/tmp/sonnarius-jackd-XXXXXX";
    const int logFd = ::mkstemp(logPath);
    if (logFd >= 0) ::close(logFd);
    const std::string log = logFd >= 0 ? logPath : "/dev/null";
    server_ = startJackDummyServer(name_, rateText, periodText, log);
    if (!server_.started()) {
        why_ = "jackd cannot be started (install jackd2: scripts/install-deps.sh)";
        if (logFd >= 0) ::unlink(logPath);
        return Start::Failed;
    }
    ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    const Start start = awaitClients(log);
    // The server keeps the file open; its name is not needed once it runs or has exited.
    if (logFd >= 0) ::unlink(logPath);
    return start;
}

// The server needs a moment to create its sockets; a client that joins proves it is up.
JackDummyServer::Start JackDummyServer::awaitClients(const std::string& log) {
    if (server_.pollWhileRunning([] { return platform::JackClient::serverRunning(); }, std::chrono::minutes(1),
                                 std::chrono::milliseconds(20)))
        return Start::Running;
    if (server_.running()) {
        why_ = "jackd did not accept clients within a minute";
        return Start::Failed;
    }
    server_ = fixtures::ChildProcess();
    const std::string said = whatItSaid(log);
    if (said.find("Too many servers") != std::string::npos) return Start::NoSlot;
    if (said.find("server already active") != std::string::npos) return Start::NameInUse;
    why_ = "jackd exited at start (jackd2 not installed, no /dev/shm, or the dummy back end missing)";
    if (!said.empty()) why_ += "; it said: " + said;
    return Start::Failed;
}

}  // namespace sonnarius::audio::testing
