/*
 * Finds the user id that owns one end of a TCP connection by searching the kernel's socket tables.
 * tcpSocketOwner() reads a table whole and hands its text to findTcpSocketOwner(), which writes
 * both endpoints in the table's own form and compares them as text, so the addresses listed there
 * need no parsing. The first table that yields an owner ends the search, and nothing is kept
 * between calls.
 */
#include "platform/socket_owner.h"

#include <unistd.h>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace sonnarius::platform {

namespace {

// An address and port as the tables print them: every 32-bit word of the address as it lies in
// memory in 8 upper-case hex digits, a colon, the port in 4 hex digits.
std::string tableForm(const TcpEndpoint& endpoint, bool ipv6) {
    std::uint32_t word = 0;
    // Copied byte for byte, without a change of byte order, to match the kernel's print: on a
    // little-endian machine the bytes 127, 0, 0, 1 with port 8080 become "0100007F:1F90".
    std::memcpy(&word, endpoint.address.data(), 4);
    // The longer form takes 32 + 1 + 4 characters and the terminator, 38 in all.
    char text[48];
    if (ipv6) {
        // ::ffff:a.b.c.d — the third word holds the bytes 00 00 ff ff.
        const std::uint8_t mappedBytes[4] = {0, 0, 0xff, 0xff};
        std::uint32_t mapped = 0;
        std::memcpy(&mapped, mappedBytes, 4);
        std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", 0u, 0u, static_cast<unsigned>(mapped),
                      static_cast<unsigned>(word), static_cast<unsigned>(endpoint.port));
    } else {
        std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(word),
                      static_cast<unsigned>(endpoint.port));
    }
    return text;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// The line's fields separated by spaces and tabs, up to `count` of them.
std::size_t splitFields(std::string_view line, std::string_view* fields, std::size_t count) {
    // The fields are views into `line`, valid only as long as its text. A run of separators counts
    // as one, so the padding at the start of a line makes no empty field.
    std::size_t n = 0;
    std::size_t at = 0;
    while (n < count) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        if (at >= line.size()) break;
        const std::size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
        fields[n++] = line.substr(start, at - start);
    }
    return n;
}

}  // namespace

std::vector<std::filesystem::path> defaultTcpSocketTables() { return {"/proc/net/tcp", "/proc/net/tcp6"}; }

std::optional<std::uint32_t> findTcpSocketOwner(std::string_view tableText, const TcpEndpoint& socketEnd,
                                                const TcpEndpoint& otherEnd) {
    const std::string local4 = tableForm(socketEnd, false);
    const std::string remote4 = tableForm(otherEnd, false);
    const std::string local6 = tableForm(socketEnd, true);
    const std::string remote6 = tableForm(otherEnd, true);
    // sl, local_address, rem_address, st, tx_queue:rx_queue, tr:tm->when, retrnsmt, uid
    constexpr std::size_t kUidField = 7;
    std::size_t at = 0;
    while (at < tableText.size()) {
        std::size_t end = tableText.find('\n', at);
        // The last line may lack a newline; `at` then lands past the end and the loop stops.
        if (end == std::string_view::npos) end = tableText.size();
        const std::string_view line = tableText.substr(at, end - at);
        at = end + 1;
        std::string_view fields[kUidField + 1];
        // Skips blank and cut-off lines. The heading may have enough fields, but its column names
        // match no address.
        if (splitFields(line, fields, kUidField + 1) != kUidField + 1) continue;
        // Both ends must match in this order: a loopback connection has two sockets, listed with
        // the ends swapped, and the order picks which one's owner is returned.
        const bool v4 = sameIgnoringCase(fields[1], local4) && sameIgnoringCase(fields[2], remote4);
        const bool v6 = sameIgnoringCase(fields[1], local6) && sameIgnoringCase(fields[2], remote6);
        if (!v4 && !v6) continue;
        std::uint32_t uid = 0;
        const std::string_view text = fields[kUidField];
        const auto [last, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
        // The whole field must be a number that fits 32 bits: "1000x" stops from_chars early and a
        // larger number sets `ec`. Either ends the search of this table without an owner.
        if (ec != std::errc() || last != text.data() + text.size()) return std::nullopt;
        return uid;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> tcpSocketOwner(std::span<const std::filesystem::path> tables, const TcpEndpoint& socketEnd,
                                            const TcpEndpoint& otherEnd, bool* readable) {
    if (readable) *readable = false;
    for (const std::filesystem::path& table : tables) {
        std::ifstream in(table, std::ios::binary);
        if (!in) continue;
        // The kernel's tables report no size; read until the end.
        std::ostringstream text;
        text << in.rdbuf();
        if (in.bad()) continue;
        // Set before the search, so a caller can tell "not listed" from "no table could be read".
        if (readable) *readable = true;
        if (auto owner = findTcpSocketOwner(text.str(), socketEnd, otherEnd)) return owner;
    }
    return std::nullopt;
}

// Cast to the type the table search returns, so the two ids compare directly.
std::uint32_t effectiveUserId() { return static_cast<std::uint32_t>(::geteuid()); }

}  // namespace sonnarius::platform
