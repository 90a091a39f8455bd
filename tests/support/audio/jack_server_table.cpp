#include "tests/support/audio/jack_server_table.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace sonnarius::audio::testing {

namespace {

// JACK 2's registry header: magic, protocol, type, size, header length and entry length (32 bits
// each), then the server slots, each a process id and a name of 257 bytes, padded to 264.
constexpr std::uint32_t kMagic = 0x4a41434b;  // "KCAJ" in memory
constexpr std::size_t kFields = 24;
constexpr std::size_t kSlots = 8;
constexpr std::size_t kSlotBytes = 264;
constexpr std::size_t kNameBytes = 257;
constexpr std::size_t kHeaderBytes = kFields + kSlots * kSlotBytes;

std::uint32_t word(const char* bytes) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

}  // namespace

std::optional<std::vector<JackServerSlot>> readJackServerTable(const std::filesystem::path& table) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(table, ec)) return std::nullopt;
    std::ifstream in(table, std::ios::binary);
    char header[kHeaderBytes];
    if (!in.read(header, sizeof header)) return std::nullopt;
    if (word(header) != kMagic || word(header + 16) != kHeaderBytes) return std::nullopt;
    // Each slot's name is "jack-<user id>:<server name>:".
    const std::string own = "jack-" + std::to_string(::getuid()) + ":";
    std::vector<JackServerSlot> slots;
    for (std::size_t i = 0; i < kSlots; ++i) {
        const char* slot = header + kFields + i * kSlotBytes;
        pid_t pid = 0;
        std::memcpy(&pid, slot, sizeof pid);
        const std::string name(slot + sizeof pid, ::strnlen(slot + sizeof pid, kNameBytes));
        if (pid <= 0 || name.rfind(own, 0) != 0 || name.size() < own.size() + 2 || name.back() != ':') continue;
        slots.push_back({pid, name.substr(own.size(), name.size() - own.size() - 1)});
    }
    return slots;
}

bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

std::vector<JackServerSlot> deadJackServers(const std::filesystem::path& table) {
    std::vector<JackServerSlot> dead;
    if (const auto slots = readJackServerTable(table))
        for (const JackServerSlot& slot : *slots)
            if (processGone(slot.pid)) dead.push_back(slot);
    return dead;
}

}  // namespace sonnarius::audio::testing
