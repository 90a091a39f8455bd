#pragma once
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_lock.h"
#include "platform/jack_client.h"
#include "tests/support/polling/child_process.h"

namespace sonnarius::audio::testing {

// The names of the tests' servers: one per slot of JACK's table, each taken by one process at a
// time, so that a server killed with its test leaves its slot to the next server of its name.
inline constexpr int kJackTestServerNames = 8;
std::string jackTestServerName(int index);

// The lock one process holds on a server name while it starts or runs a server of that name.
std::filesystem::path jackServerNameLock(const std::string& name);

// Starts jackd on the dummy back end as `name` (rate and period in decimal), its standard error into
// `log`; sent SIGTERM when this process ends, however it ends. Not started: jackd is missing.
fixtures::ChildProcess startJackDummyServer(const std::string& name, const std::string& rate,
                                            const std::string& period, const std::string& log);

// Frees the slots of JACK's table that killed servers of ours (names beginning "sonnarius-") still
// hold: each such name whose lock is free is started again and stopped, so that JACK takes its slot
// back and the clean end gives it up. The number of slots freed.
int freeDeadJackSlots();

// A JACK server on the dummy back end that a test starts under one of the tests' server names and
// stops by its process id; dead slots of ours are freed first. Clients of this process reach it
// through JACK_DEFAULT_SERVER.
class JackDummyServer {
public:
    JackDummyServer(std::uint32_t rate, std::uint32_t period);
    // A server that does not end at SIGTERM within the common patience is killed.
    ~JackDummyServer();
    JackDummyServer(const JackDummyServer&) = delete;
    JackDummyServer& operator=(const JackDummyServer&) = delete;

    // Empty when the server runs; else why the JACK tests skip.
    const std::string& unavailable() const { return why_; }
    const std::string& name() const { return name_; }
    // The server's process id; -1 when it does not run.
    pid_t pid() const { return server_.pid(); }

private:
    enum class Start { Running, Failed, NoSlot, NameInUse };
    Start startOnce(const std::string& rateText, const std::string& periodText);
    Start awaitClients(const std::string& log);

    fixtures::ChildProcess server_;  // not started while no server runs
    platform::FileLock claim_;       // the name's, for as long as its server runs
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
// that the programs route. The program's own word of that stall goes too: a JACK call that waits
// 3 s is said ("waiting for the JACK server 'x' to answer …"); and so does its word of the locks
// of client names that programs killed inside an open left in a /dev/shm the test shares with
// others ("removed the lock of a JACK client name that stopped programs left in /dev/shm …"),
// said by whichever JACK program opens first after. Every other line is the program's own, or one
// it failed to keep quiet.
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
        const bool stalled = line.find("waiting for the JACK server ") != std::string_view::npos &&
                             line.find(" to answer \u2026") != std::string_view::npos;
        const bool leftLocks = line.find(" JACK client name") != std::string_view::npos &&
                               line.find(" that stopped programs left in ") != std::string_view::npos;
        if (!database && !stalled && !leftLocks) kept += line;
        start = end;
    }
    return kept;
}

}  // namespace sonnarius::audio::testing
