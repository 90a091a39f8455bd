#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// JACK's table of the machine's servers: eight slots in its shared memory registry, each holding a
// server's process id and name from its start until it ends cleanly. A server that was killed keeps
// its slot until a server of the same name starts again (which takes the slot over once the old
// process is gone), so killed servers of names never used again fill the table, and every further
// start fails with "Too many servers already active".
namespace sonnarius::audio::testing {

inline const std::filesystem::path kJackServerTable = "/dev/shm/jack-shm-registry";

struct JackServerSlot {
    pid_t pid = 0;
    std::string name;  // as given to jackd -n
    friend bool operator==(const JackServerSlot&, const JackServerSlot&) = default;
};

// The slots in use by servers of this user; nothing when the table cannot be read or is laid out
// otherwise than JACK 2 lays it out (then nothing of it is trusted).
std::optional<std::vector<JackServerSlot>> readJackServerTable(const std::filesystem::path& table = kJackServerTable);

// Whether the process has ended (one of another user counts as running, as JACK counts it).
bool processGone(pid_t pid);

// The slots of this user's servers whose process has ended.
std::vector<JackServerSlot> deadJackServers(const std::filesystem::path& table = kJackServerTable);

}  // namespace sonnarius::audio::testing
