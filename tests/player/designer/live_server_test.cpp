#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket_owner.h"
#include "platform/tcp_listener.h"
#include "tests/player/designer/live_server_rig.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/polling/poll.h"

namespace sonnarius::live {
namespace {

using testing::ServerRig;

const std::string kVoiceHello = "VOICE1 set:test";

// Waits for the server thread to log a line holding `text` (a deadline of minutes: the server
// thread may be slow to run on a loaded machine, never slow to log).
bool logged(ServerRig& rig, const std::string& text) {
    return sonnarius::fixtures::pollUntil([&] {
        for (const std::string& line : rig.logged())
            if (line.find(text) != std::string::npos) return true;
        return false;
    });
}

TEST(LiveServer, StartRefusals) {
    ServerRig rig(testing::kSmallLogic, false);
    ASSERT_TRUE(rig.loaded);
    std::string error;
    EXPECT_FALSE(rig.server->start(rig.runtime, rig.logicText, 0, error));
    EXPECT_EQ(error, "Port must be nonzero");

    // A port another socket listens on.
    platform::LoopbackListener other;
    std::uint16_t held = 0;
    for (int attempt = 0; attempt < 20 && other.status != platform::ListenStatus::Listening; ++attempt) {
        held = fixtures::freeLoopbackPort();
        other = platform::listenOnLoopback(held, 1);
    }
    ASSERT_EQ(other.status, platform::ListenStatus::Listening);
    EXPECT_FALSE(rig.server->start(rig.runtime, rig.logicText, held, error));
    EXPECT_EQ(error, "Live control port already in use");
    EXPECT_FALSE(rig.server->running());

    rig.start();
    ASSERT_TRUE(rig.server->running());
    EXPECT_FALSE(rig.server->start(rig.runtime, rig.logicText, rig.port, error));
    EXPECT_EQ(error, "Already running");

    // Stopped, it starts again and answers.
    rig.server->stop();
    EXPECT_FALSE(rig.server->running());
    rig.start();
    auto client = rig.connect();
    std::string line;
    ASSERT_TRUE(client->send("VHELLO\n"));
    ASSERT_TRUE(client->readLine(line));
    EXPECT_EQ(line, kVoiceHello);
}

TEST(LiveServer, LinesAreAnsweredInOrderAcrossPacketsAndWithCarriageReturns) {
    ServerRig rig;
    auto client = rig.connect();
    std::string batch;
    std::vector<std::string> expected;
    for (int i = 0; i < 300; ++i) {
        switch (i % 4) {
            case 0:
                batch += "VHELLO\n";
                expected.push_back(kVoiceHello);
                break;
            case 1:
                batch += "WHELLO\r\n";
                expected.push_back("WIND1 set:test");
                break;
            case 2:
                batch += "SET s.level 0.25\n";
                expected.push_back("OK");
                break;
            case 3:
                batch += "nonsense\r\n";
                expected.push_back("ERR unknown-command");
                break;
        }
    }
    ASSERT_TRUE(client->send(batch));  // about 3 KB in one send: several receives of the server
    for (std::size_t i = 0; i < expected.size(); ++i) {
        std::string line;
        ASSERT_TRUE(client->readLine(line)) << i;
        EXPECT_EQ(line, expected[i]) << i;
    }

    // A line split across sends, and SNAP ended by CR LF.
    ASSERT_TRUE(client->send("GSNAP s.le"));
    ASSERT_TRUE(client->send("vel\r"));
    ASSERT_TRUE(client->send("\nSNAP\r\n"));
    std::string line;
    ASSERT_TRUE(client->readLine(line));
    EXPECT_EQ(line, R"({"version":1,"properties":[{"path":"s.level","type":"analog","mode":"input","value":0.5}]})");
    ASSERT_TRUE(client->readLine(line));
    EXPECT_EQ(line.rfind("{\"version\":1,\"hash\":", 0), 0u) << line;
    // A lone carriage return inside a line stays part of it.
    ASSERT_TRUE(client->send("SNAP\r\r\n"));
    ASSERT_TRUE(client->readLine(line));
    EXPECT_EQ(line, "ERR unknown-command");
}

// Eight places: a ninth client gets in at once, in the place of the client idle longest, which is
// told why before it is closed; the seven others keep working. On the server's clock, which the
// test moves.
TEST(LiveServer, ANinthClientTakesThePlaceOfTheClientIdleLongest) {
    ServerRig rig(testing::kSmallLogic);
    const auto& clock = rig.clock;
    std::vector<std::unique_ptr<fixtures::LineClient>> clients;
    std::string line;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(rig.connect());
        ASSERT_TRUE(clients.back()->send("VHELLO\n"));
        ASSERT_TRUE(clients.back()->readLine(line)) << i;  // accepted before the next one comes
    }
    // Every client but the fourth talks again a little later: the fourth is the idlest, though
    // only by ten milliseconds and far from any time limit.
    clock->fetch_add(10);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (i == 3) continue;
        ASSERT_TRUE(clients[i]->send("WHELLO\n"));
        ASSERT_TRUE(clients[i]->readLine(line)) << i;
    }
    auto ninth = rig.connect();
    ASSERT_TRUE(ninth->send("VHELLO\n"));
    ASSERT_TRUE(ninth->readLine(line));
    EXPECT_EQ(line, kVoiceHello);
    std::string received;
    EXPECT_TRUE(clients[3]->waitForClose(&received));
    EXPECT_EQ(received, kLiveMadeRoomReply);
    EXPECT_TRUE(logged(rig, "closed the connection idle longest (0 s) to make room for a new one"));
    for (std::size_t i : {0u, 1u, 2u, 4u, 7u}) {
        ASSERT_TRUE(clients[i]->send("WHELLO\n")) << i;
        ASSERT_TRUE(clients[i]->readLine(line)) << i;
        EXPECT_EQ(line, "WIND1 set:test");
    }
    EXPECT_EQ(rig.server->connectedClients(), 8u);
}

// A client with replies on their way keeps its place: with all eight in that state a new client
// is told why it is refused and closed, and gets in once a place is free again.
// The server's clock stands still (the rig's), so that no client's stalled replies close it however
// slowly a loaded machine lets them all connect.
TEST(LiveServer, WhenEveryClientAwaitsItsRepliesANewOneIsToldWhyItIsRefused) {
    ServerRig rig(testing::wideLogic(60000));
    ASSERT_TRUE(rig.loaded);
    std::vector<std::unique_ptr<fixtures::LineClient>> busy;
    for (int i = 0; i < 8; ++i) {
        busy.push_back(std::make_unique<fixtures::LineClient>());
        busy.back()->setReceiveBuffer(4096);
        ASSERT_TRUE(busy.back()->connect(rig.port));
        ASSERT_TRUE(busy.back()->send("SNAP\nSNAP\n"));  // megabytes of replies it does not read
    }
    sonnarius::fixtures::pollUntil([&] { return rig.server->connectedClients() >= 8; });
    ASSERT_EQ(rig.server->connectedClients(), 8u);
    auto refused = rig.connect();
    refused->send("VHELLO\n");
    std::string received;
    EXPECT_TRUE(refused->waitForClose(&received));
    EXPECT_EQ(received, kLiveFullReply);
    EXPECT_TRUE(logged(rig, "refused a new connection; all 8 places are busy answering"));

    busy.front()->close(true);  // it goes, and its place is free
    // A new client is refused until the server has seen the place free, which a loaded machine may
    // take a while to do: asked again until it is let in.
    std::string line;
    sonnarius::fixtures::pollUntil([&] {
        auto next = rig.connect();
        return next->send("VHELLO\n") && next->readLine(line) && line == kVoiceHello;
    });
    EXPECT_EQ(line, kVoiceHello);
}

// A line longer than the link takes closes its client, which is told why first: its whole lines
// before it are answered, then the reason comes, then the end of the stream (no reset, even while
// megabytes of the line still arrive: they are read and dropped, never kept).
TEST(LiveServer, ALineOfMoreThan8192BytesClosesOnlyItsClientWithItsReason) {
    ServerRig rig;
    auto flooding = rig.connect();
    auto quiet = rig.connect();
    std::string line;
    ASSERT_TRUE(quiet->send("VHELLO\n"));
    ASSERT_TRUE(quiet->readLine(line));
    const std::pair<std::string, std::size_t> floods[] = {{"VHELLO\n", 9000}, {"", std::size_t{10} << 20}};
    for (const auto& [lines, size] : floods) {
        auto client = rig.connect();
        EXPECT_TRUE(client->send(lines + std::string(size, 'x'))) << size;  // a reset fails the send
        std::string received;
        bool reset = true;
        EXPECT_TRUE(client->waitForClose(&received, &reset)) << size;
        EXPECT_FALSE(reset) << size;
        EXPECT_EQ(received, (lines.empty() ? "" : kVoiceHello + "\n") + std::string(kLiveTooLongReply)) << size;
    }
    EXPECT_TRUE(logged(rig, "a client sent a line of more than 8192 bytes without a line feed"));
    flooding->send(std::string(9000, 'x'));
    EXPECT_TRUE(flooding->waitForClose());
    ASSERT_TRUE(quiet->send("VHELLO\n"));
    ASSERT_TRUE(quiet->readLine(line));
    EXPECT_EQ(line, kVoiceHello);

    // A line that arrives in pieces may fill the 8192 pending bytes with its line feed.
    auto patient = rig.connect();
    ASSERT_TRUE(patient->send("GSNAP " + std::string(8185, 'y')));
    ASSERT_TRUE(patient->send("\n"));
    ASSERT_TRUE(patient->readLine(line));
    EXPECT_EQ(line, "{\"version\":1,\"properties\":[]}");
}

TEST(LiveServer, The1025thQueuedSetIsBusyUntilTheEngineTakesOne) {
    ServerRig rig;
    auto client = rig.connect();
    std::string batch;
    for (int i = 0; i < 1025; ++i) batch += "SET k.down 1\n";
    ASSERT_TRUE(client->send(batch));
    std::string line;
    for (int i = 0; i < 1024; ++i) {
        ASSERT_TRUE(client->readLine(line)) << i;
        ASSERT_EQ(line, "OK") << i;
    }
    ASSERT_TRUE(client->readLine(line));
    EXPECT_EQ(line, "ERR busy SET k.down 1");
    LiveSetCommand command;
    ASSERT_TRUE(rig.server->popPropertySet(command));
    EXPECT_STREQ(command.path.data(), "k.down");
    ASSERT_TRUE(client->send("SET s.on 1\n"));
    ASSERT_TRUE(client->readLine(line));
    EXPECT_EQ(line, "OK");
    ASSERT_TRUE(client->send("SET s.on 1\n"));
    ASSERT_TRUE(client->readLine(line));
    EXPECT_EQ(line, "ERR busy SET s.on 1");
    // A release is kept however full the ring is.
    ASSERT_TRUE(client->send("SET k.down 0\n"));
    ASSERT_TRUE(client->readLine(line));
    EXPECT_EQ(line, "OK");
    int taken = 0;
    while (rig.server->popPropertySet(command)) ++taken;
    EXPECT_EQ(taken, 1024 + 1);
    EXPECT_STREQ(command.path.data(), "k.down");
    EXPECT_EQ(command.value, 0.0) << "the release comes last";
}

TEST(LiveServer, StopReturnsPromptlyWithSilentClientsConnected) {
    ServerRig rig;
    std::vector<std::unique_ptr<fixtures::LineClient>> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(rig.connect());
    std::string line;
    ASSERT_TRUE(clients[0]->send("VHELLO\n"));
    ASSERT_TRUE(clients[0]->readLine(line));
    // The clients stay silent and connected: a stop that waited for them would never return.
    // Past a deadline of minutes they go, so that such a stop ends and the test fails rather than hangs.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        rig.server->stop();
        stopped = true;
    });
    const bool returnedWithClientsConnected = sonnarius::fixtures::pollUntil([&] { return stopped.load(); });
    if (!returnedWithClientsConnected)
        for (auto& client : clients) client->close(true);
    stopper.join();
    EXPECT_TRUE(returnedWithClientsConnected) << "stop must not wait for its clients";
    EXPECT_FALSE(rig.server->running());
    for (auto& client : clients) EXPECT_TRUE(client->waitForClose());
}

// A client that asks for a snapshot of several megabytes and then goes away is dropped; the
// server goes on serving the others. (One that never reads: the test after the next.)
TEST(LiveServer, AClientThatLeavesDuringALargeSnapshotLeavesTheServerAlive) {
    ServerRig rig(testing::wideLogic(60000));
    ASSERT_TRUE(rig.loaded);
    {
        auto leaving = rig.connect();
        ASSERT_TRUE(leaving->send("SNAP\n"));
        ASSERT_TRUE(leaving->awaitBytes());  // the reply has begun; the client resets in the middle of it
        leaving->close(true);
    }
    auto quiet = rig.connect();
    std::string line;
    ASSERT_TRUE(quiet->send("VHELLO\n"));
    ASSERT_TRUE(quiet->readLine(line));
    EXPECT_EQ(line, kVoiceHello);

    auto reader = rig.connect();
    ASSERT_TRUE(reader->send("SNAP\n"));
    ASSERT_TRUE(reader->readLine(line));
    EXPECT_GT(line.size(), 6'000'000u);
    EXPECT_EQ(line.substr(line.size() - 2), "]}");
}

// A client that asks and never reads fills its socket: the others are answered at once all the
// same (it keeps its place while its replies move or until they stall for the limit, on the
// server's clock, which the test moves).
TEST(LiveServer, AClientThatDoesNotReadHoldsUpNoOtherAndIsClosedWhenItsRepliesStall) {
    ServerRig rig(testing::wideLogic(60000));
    ASSERT_TRUE(rig.loaded);
    const auto& clock = rig.clock;
    auto stuck = std::make_unique<fixtures::LineClient>();
    stuck->setReceiveBuffer(4096);
    ASSERT_TRUE(stuck->connect(rig.port));
    ASSERT_TRUE(stuck->send("SNAP\nSNAP\nSNAP\nSNAP\n"));
    std::vector<std::unique_ptr<fixtures::LineClient>> others;
    for (int i = 0; i < 3; ++i) {
        others.push_back(rig.connect());
        std::string line;
        ASSERT_TRUE(others.back()->send("VHELLO\nWHELLO\n"));
        ASSERT_TRUE(others.back()->readLine(line));
        EXPECT_EQ(line, kVoiceHello);
        ASSERT_TRUE(others.back()->readLine(line));
        EXPECT_EQ(line, "WIND1 set:test");
    }
    EXPECT_EQ(rig.server->connectedClients(), 4u) << "the client that does not read keeps its place meanwhile";

    clock->fetch_add(kLiveStalledMs);
    EXPECT_TRUE(logged(rig, "closed a connection that took none of its replies for 5 s"));
    std::string received;
    EXPECT_TRUE(stuck->waitForClose(&received));
    EXPECT_EQ(received.find('\n'), std::string::npos) << "its first snapshot was cut";
    for (auto& other : others) {
        std::string line;
        ASSERT_TRUE(other->send("WHELLO\n"));
        ASSERT_TRUE(other->readLine(line));
        EXPECT_EQ(line, "WIND1 set:test");
    }
}

// Only the player's own user may connect: the peer socket's owner comes from the kernel's socket
// table, here a fixture in its format.
TEST(LiveServer, APeerOfAnotherUserIsClosedWithoutAReplyAndLoggedOnce) {
    ServerRig rig(testing::kSmallLogic, false);
    fixtures::TempFolder folder;
    const auto table = folder / "tcp";
    rig.server->setSocketTables({table, folder / "tcp6-missing"});
    rig.start();
    const std::uint32_t self = platform::effectiveUserId();
    const std::uint32_t other = self + 1;

    auto hex = [](std::uint16_t port) {
        char text[8];
        std::snprintf(text, sizeof text, "%04X", port);
        return std::string(text);
    };
    const std::string header =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    std::string rows;
    int row = 0;
    auto addRow = [&](std::uint16_t local, std::uint16_t remote, std::uint32_t uid, bool v6) {
        const std::string loopback4 = "0100007F";
        const std::string loopback6 = "0000000000000000FFFF00000100007F";
        const std::string& address = v6 ? loopback6 : loopback4;
        ++row;
        rows += "   " + std::to_string(row) + ": " + address + ":" + hex(local) + " " + address + ":" + hex(remote) +
                " 01 00000000:00000000 00:00000000 00000000  " + std::to_string(uid) + "        0 " +
                std::to_string(40000 + row) + " 1 0000000000000000 20 4 30 10 -1\n";
        fixtures::writeWholeFile(table, header + rows);
    };

    std::string received;
    fixtures::LineClient first;
    addRow(first.localPort(), rig.port, other, false);
    ASSERT_TRUE(first.connect(rig.port));
    first.send("VHELLO\n");
    EXPECT_TRUE(first.waitForClose(&received));
    EXPECT_EQ(received, "");

    fixtures::LineClient second;
    addRow(second.localPort(), rig.port, other, false);
    ASSERT_TRUE(second.connect(rig.port));
    second.send("SNAP\n");
    EXPECT_TRUE(second.waitForClose(&received));
    EXPECT_EQ(received, "");

    // The server's own end of a connection is no evidence: only the peer's row counts.
    fixtures::LineClient unlisted;
    addRow(rig.port, unlisted.localPort(), self, false);
    ASSERT_TRUE(unlisted.connect(rig.port));
    unlisted.send("VHELLO\n");
    EXPECT_TRUE(unlisted.waitForClose(&received));
    EXPECT_EQ(received, "");

    std::string line;
    fixtures::LineClient own;
    addRow(own.localPort(), rig.port, self, false);
    ASSERT_TRUE(own.connect(rig.port));
    ASSERT_TRUE(own.send("VHELLO\n"));
    ASSERT_TRUE(own.readLine(line));
    EXPECT_EQ(line, kVoiceHello);

    fixtures::LineClient ownV6;  // listed as an IPv6 socket shows an IPv4 peer (::ffff:127.0.0.1)
    addRow(ownV6.localPort(), rig.port, self, true);
    ASSERT_TRUE(ownV6.connect(rig.port));
    ASSERT_TRUE(ownV6.send("VHELLO\n"));
    ASSERT_TRUE(ownV6.readLine(line));
    EXPECT_EQ(line, kVoiceHello);

    const std::vector<std::string> logged = rig.logged();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], "Designer link: refused a connection from user " + std::to_string(other) +
                             "; only the player's own user (" + std::to_string(self) + ") may connect");
    EXPECT_EQ(logged[1].rfind("Designer link: refused a connection from 127.0.0.1:" +
                                  std::to_string(unlisted.localPort()) + " whose user could not be found in ",
                              0),
              0u)
        << logged[1];
}

// With the kernel's own tables, the test's connections (same user) are served: every other test
// here relies on it; this one checks the lookup itself.
TEST(LiveServer, TheKernelTableNamesThisProcessAsThePeersOwner) {
    ServerRig rig;
    fixtures::LineClient client;
    ASSERT_TRUE(client.connect(rig.port));
    platform::TcpEndpoint peer{{127, 0, 0, 1}, client.localPort()};
    platform::TcpEndpoint local{{127, 0, 0, 1}, rig.port};
    bool readable = false;
    const auto owner = platform::tcpSocketOwner(platform::defaultTcpSocketTables(), peer, local, &readable);
    ASSERT_TRUE(readable);
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(*owner, platform::effectiveUserId());
}

}  // namespace
}  // namespace sonnarius::live
