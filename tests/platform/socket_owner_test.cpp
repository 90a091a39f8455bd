/*
 * Checks the lookup of the user who owns the peer end of a loopback TCP connection, from text laid
 * out like the kernel's socket tables. The first test hands such text straight to
 * findTcpSocketOwner; the second writes the same texts to files and lets tcpSocketOwner go through
 * a list of paths. The answer is a uid, or nullopt when no usable row matches.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/socket_owner.h"
#include "tests/support/common/temp_folder.h"

namespace sonnarius::platform {
namespace {

// Rows as the kernel writes them: 127.0.0.1:40000 -> 127.0.0.1:5000 (0x9C40 -> 0x1388), the
// reverse, a listening socket, and IPv6 rows.
const char* const kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1388 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 2364 1 0 100 0 0 10 0\n"
    "   1: 0100007F:1388 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 2400 1 0 20 4 30 10 "
    "-1\n"
    "   2: 0100007F:9C40 0100007F:1388 01 00000000:00000000 00:00000000 00000000  1000        0 2401 1 0 20 4 30 10 "
    "-1\n"
    "   3: 0100007f:9c41 0100007f:1388 01 00000000:00000000 00:00000000 00000000  1001        0 2402 1 0 20 4 30 10 "
    "-1\n"
    "   4: 0100007F:9C42 0100007F:1388 01 00000000:00000000 00:00000000 00000000  12x        0 2403 1 0 20 4 30 10 -1\n"
    "   5: 0100007F:9C43 0100007F:1388\n";
const char* const kTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:9C44 0000000000000000FFFF00000100007F:1388 01 00000000:00000000 "
    "00:00000000 00000000  1002        0 2500 1 0 20 4 30 10 -1\n"
    "   1: 00000000000000000000000001000000:9C45 00000000000000000000000001000000:1388 01 00000000:00000000 "
    "00:00000000 00000000  1003        0 2501 1 0 20 4 30 10 -1\n";

TcpEndpoint loopback(std::uint16_t port) { return {{127, 0, 0, 1}, port}; }

TEST(SocketOwner, ThePeerRowOfATableGivesItsUser) {
    struct Case {
        std::uint16_t peerPort;
        std::optional<std::uint32_t> owner;
    };
    const Case cases[] = {
        {40000, 1000},          // the peer's own row, not the server's row 1 (uid 0)
        {40001, 1001},          // lower-case hex
        {40002, std::nullopt},  // a malformed uid
        {40003, std::nullopt},  // a cut row
        {40004, std::nullopt},  // only in the IPv6 table
        {40009, std::nullopt},  // not listed
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findTcpSocketOwner(kTcp, loopback(c.peerPort), loopback(5000)), c.owner) << c.peerPort;
    }
    EXPECT_EQ(findTcpSocketOwner(kTcp6, loopback(40004), loopback(5000)), 1002u);
    EXPECT_EQ(findTcpSocketOwner(kTcp6, loopback(40005), loopback(5000)), std::nullopt);  // ::1 is not 127.0.0.1
    // Swapped endpoints match row 1, whose uid 0 is a real answer and distinct from nullopt. Row 0
    // shares the local address but has no remote one, so it must not be taken.
    EXPECT_EQ(findTcpSocketOwner(kTcp, loopback(5000), loopback(40000)), 0u);             // the other direction
    EXPECT_EQ(findTcpSocketOwner("", loopback(40000), loopback(5000)), std::nullopt);
}

TEST(SocketOwner, TablesAreSearchedInTurnAndUnreadableOnesSkipped) {
    fixtures::TempFolder folder;
    fixtures::writeWholeFile(folder / "tcp", kTcp);
    fixtures::writeWholeFile(folder / "tcp6", kTcp6);
    const std::vector<std::filesystem::path> tables = {folder / "missing", folder / "tcp", folder / "tcp6"};
    bool readable = false;
    // Only the last table has this row, so neither a missing file nor a table without a match may
    // end the search.
    EXPECT_EQ(tcpSocketOwner(tables, loopback(40004), loopback(5000), &readable), 1002u);
    EXPECT_TRUE(readable);
    EXPECT_EQ(tcpSocketOwner(tables, loopback(40000), loopback(5000)), 1000u);
    const std::vector<std::filesystem::path> none = {folder / "missing"};
    // readable is still true from the first call, so the false below shows that it is also written
    // when no table could be read.
    EXPECT_EQ(tcpSocketOwner(none, loopback(40000), loopback(5000), &readable), std::nullopt);
    EXPECT_FALSE(readable);
}

}  // namespace
}  // namespace sonnarius::platform
