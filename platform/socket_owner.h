#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/tcp_listener.h"

// Which user owns the other end of a loopback connection. TCP carries no credentials, but the
// kernel lists every TCP socket of the network namespace with its owner's user id in its socket
// tables (/proc/net/tcp, and /proc/net/tcp6 for IPv6 sockets, where an IPv4 peer appears in the
// v4-mapped form ::ffff:a.b.c.d).
namespace sonnarius::platform {

// The kernel's socket tables.
std::vector<std::filesystem::path> defaultTcpSocketTables();

// The user id of the socket whose own end is `socketEnd` and whose other end is `otherEnd`, from
// one table's text; nullopt when the table does not list it.
std::optional<std::uint32_t> findTcpSocketOwner(std::string_view tableText, const TcpEndpoint& socketEnd,
                                                const TcpEndpoint& otherEnd);

// The same over several table files; a file that cannot be read is skipped. `readable` tells
// whether any table could be read at all.
std::optional<std::uint32_t> tcpSocketOwner(std::span<const std::filesystem::path> tables, const TcpEndpoint& socketEnd,
                                            const TcpEndpoint& otherEnd, bool* readable = nullptr);

// The effective user id of this process, as the socket tables show it.
std::uint32_t effectiveUserId();

}  // namespace sonnarius::platform
