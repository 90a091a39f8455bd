#include "player/designer/live_remote_server.h"

#include <algorithm>
#include <cerrno>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/socket_owner.h"
#include "platform/system_error.h"

namespace sonnarius::live {

struct LiveRemoteServer::Client {
    platform::TcpSocket socket;
    std::string pending;  // received bytes not answered yet (whole lines wait while replies queue)
    std::string queued;   // replies not sent yet, from `sent` on
    std::size_t sent = 0;
    std::uint64_t lastActivityMs = 0;  // the last byte received or sent
    bool inputEnded = false;           // the client sent all it will send; its replies still go out
    // Its line was too long: it is being closed (kLiveTooLongReply), its input read and dropped.
    bool tooLong = false;
    bool reasonQueued = false;
    bool sendingShut = false;  // the reason went out and this side's sending is ended
    std::size_t dropped = 0;   // bytes read and dropped since
    std::size_t waiting() const { return queued.size() - sent; }
};

LiveRemoteServer::LiveRemoteServer()
    : socketTables_(platform::defaultTcpSocketTables()), clock_([] { return platform::steadyNs() / 1'000'000; }) {}

// The server thread holds no reference, so the last one never goes on that thread.
LiveRemoteServer::~LiveRemoteServer() { stop(); }

bool LiveRemoteServer::start(const logic::LogicRuntime& runtime, std::string_view logicText, std::uint16_t port,
                             std::string& error) {
    if (running_.load(std::memory_order_acquire)) {
        error = "Already running";
        return false;
    }
    if (port == 0) {
        error = "Port must be nonzero";
        return false;
    }
    if (thread_.joinable()) thread_.join();  // an earlier thread that ended on its own
    state_.buildTable(runtime, logicText);

    platform::LoopbackListener listener = platform::listenOnLoopback(port, kLiveListenBacklog);
    switch (listener.status) {
        case platform::ListenStatus::Listening: break;
        case platform::ListenStatus::SocketFailed: error = "Socket creation failed"; return false;
        case platform::ListenStatus::AddressInUse: error = "Live control port already in use"; return false;
        case platform::ListenStatus::BindFailed:
            error = "Live control port " + std::to_string(port) +
                    " cannot be used: " + platform::systemErrorText(listener.systemError);
            return false;
    }

    auto handler = std::make_unique<LiveLineHandler>(state_);
    refusedUsers_.clear();
    unknownOwnerLogged_ = false;
    fullRefusalLogged_ = false;
    running_.store(true, std::memory_order_release);
    try {
        thread_ = std::thread([this, socket = std::move(listener.socket), handler = std::move(handler)]() mutable {
            serve(std::move(socket), *handler);
        });
    } catch (...) {
        running_.store(false, std::memory_order_release);
        throw;
    }
    return true;
}

void LiveRemoteServer::stop() {
    running_.exchange(false, std::memory_order_acq_rel);
    // Joining from the server thread itself raises resource_deadlock_would_occur.
    if (thread_.joinable()) thread_.join();
}

void LiveRemoteServer::log(std::string_view text) {
    if (log_) {
        log_(text);
    } else {
        debugOutput(std::string(text) + "\n");
    }
}

// One thread serves every client without ever waiting on one of them: replies queue per client
// and go out as its socket takes them, so a client that does not read holds up only itself.
void LiveRemoteServer::serve(platform::TcpSocket listener, LiveLineHandler& handler) {
    std::vector<Client> clients;
    clients.reserve(kMaxLiveClients);
    std::vector<platform::SocketWatch> watches;
    watches.reserve(kMaxLiveClients + 1);
    std::string reply;
    while (running_.load(std::memory_order_acquire)) {
        connected_.store(clients.size(), std::memory_order_release);
        watches.clear();
        watches.push_back({listener.descriptor(), true, false});
        // A client being closed for a line too long is read (and dropped) while its replies go out,
        // so that neither side waits on the other.
        for (const Client& client : clients)
            watches.push_back({client.socket.descriptor(),
                               !client.inputEnded && (client.waiting() == 0 || client.tooLong), client.waiting() != 0});
        const int ready = platform::waitForSockets(watches, kLiveWaitMs);
        if (ready < 0) {
            const int error = errno;
            log("Designer link: waiting for connections failed (" + platform::systemErrorText(error) +
                "); the link is closed");
            return;  // the running flag stays set until stop
        }
        // Clients of this pass, in list order; an accepted one joins at the end and is watched next pass.
        const std::size_t watched = watches.size() - 1;
        std::vector<bool> keep(clients.size(), true);
        for (std::size_t i = 0; i < watched; ++i) {
            const platform::SocketWatch& w = watches[i + 1];
            Client& client = clients[i];
            if (w.writable && !flush(client)) keep[i] = false;
            // Input while replies wait is an error or a hang-up: nobody will read them.
            if (keep[i] && w.ready && (!w.wantInput || !receiveFrom(client))) keep[i] = false;
            while (keep[i] && client.waiting() == 0 && client.pending.find('\n') != std::string::npos) {
                answerLines(client, handler, reply);
                if (!flush(client)) keep[i] = false;
            }
            if (!keep[i]) continue;
            if (client.tooLong) {
                keep[i] = closeTooLong(client);
            } else if (client.waiting() != 0 && now() - client.lastActivityMs >= kLiveStalledMs) {
                log("Designer link: closed a connection that took none of its replies for " +
                    std::to_string(kLiveStalledMs / 1000) + " s");
                keep[i] = false;
            } else if (client.inputEnded && client.waiting() == 0) {
                keep[i] = false;  // every line it sent is answered
            }
        }
        for (std::size_t i = watched; i-- > 0;) {
            if (!keep[i]) clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));  // closes its socket
        }
        if (watches[0].ready) acceptClient(listener, clients);
    }
    connected_.store(0, std::memory_order_release);
}

void LiveRemoteServer::acceptClient(const platform::TcpSocket& listener, std::vector<Client>& clients) {
    platform::AcceptedConnection connection = platform::acceptConnection(listener);
    if (!connection.socket.isOpen()) return;
    // Only the player's own user may read and change the organ: TCP carries no credentials, so
    // the peer's socket is looked up in the kernel's socket tables. Checked first, so that a
    // connection of another user never costs a client its place.
    bool readable = false;
    const auto owner = platform::tcpSocketOwner(socketTables_, connection.peer, connection.local, &readable);
    const std::uint32_t self = platform::effectiveUserId();
    if (!owner || *owner != self) {
        if (owner) {
            if (std::find(refusedUsers_.begin(), refusedUsers_.end(), *owner) == refusedUsers_.end()) {
                refusedUsers_.push_back(*owner);
                log("Designer link: refused a connection from user " + std::to_string(*owner) +
                    "; only the player's own user (" + std::to_string(self) + ") may connect");
            }
        } else if (!unknownOwnerLogged_) {
            unknownOwnerLogged_ = true;
            std::string tables;
            for (const auto& table : socketTables_) tables += (tables.empty() ? "" : ", ") + table.string();
            log(std::string("Designer link: refused a connection from 127.0.0.1:") +
                std::to_string(connection.peer.port) + " whose user could not be found" +
                (readable ? " in " : " (unreadable: ") + tables + (readable ? "" : ")"));
        }
        return;  // closed without a reply
    }
    // Replies go out in pieces of 16 KiB; without no-delay every piece after the first would wait
    // for the client's delayed acknowledgement (40 ms on Linux).
    if (!connection.socket.setNonBlocking() || !connection.socket.setNoDelay()) return;
    if (clients.size() >= kMaxLiveClients) {
        // Every place is taken: the client idle longest gives its place up, unless replies are on
        // their way to it (closing it would cut them); with replies waiting for every client the
        // new connection is told why and closed.
        auto idlest = clients.end();
        for (auto it = clients.begin(); it != clients.end(); ++it)
            if (it->waiting() == 0 && (idlest == clients.end() || it->lastActivityMs < idlest->lastActivityMs))
                idlest = it;
        if (idlest == clients.end()) {
            connection.socket.closeWithLine(kLiveFullReply);
            if (!fullRefusalLogged_)
                log("Designer link: refused a new connection; all " + std::to_string(kMaxLiveClients) +
                    " places are busy answering");
            fullRefusalLogged_ = true;
            return;
        }
        const std::uint64_t idleMs = now() - idlest->lastActivityMs;
        idlest->socket.closeWithLine(kLiveMadeRoomReply);
        log("Designer link: closed the connection idle longest (" + std::to_string(idleMs / 1000) +
            " s) to make room for a new one");
        clients.erase(idlest);
    }
    fullRefusalLogged_ = false;
    Client client;
    client.socket = std::move(connection.socket);
    client.lastActivityMs = now();
    clients.push_back(std::move(client));
}

bool LiveRemoteServer::receiveFrom(Client& client) {
    if (client.tooLong) {
        const long dropped = client.socket.dropArrivedInput(kLiveDrainPassBytes);
        if (dropped < 0) {
            client.inputEnded = true;  // the peer closed (or failed): closing now resets nothing
            return true;
        }
        client.dropped += static_cast<std::size_t>(dropped);
        if (dropped > 0) client.lastActivityMs = now();
        return true;
    }
    char buffer[kLiveReceiveBytes];
    const long received = client.socket.receive(buffer, sizeof buffer);
    if (received < 0) return false;
    client.lastActivityMs = now();
    if (received == 0) {
        client.inputEnded = true;
        return true;
    }
    client.pending.append(buffer, static_cast<std::size_t>(received));
    // Only the unfinished line counts: whole lines waiting for their turn are answered.
    const std::size_t feed = client.pending.rfind('\n');
    const std::size_t unfinished = feed == std::string::npos ? client.pending.size() : client.pending.size() - feed - 1;
    if (unfinished > kLiveMaxPendingBytes) {
        client.pending.resize(client.pending.size() - unfinished);  // its whole lines are still answered
        client.tooLong = true;
        client.lastActivityMs = now();
        log("Designer link: a client sent a line of more than " + std::to_string(kLiveMaxPendingBytes) +
            " bytes without a line feed; it is told so and closed");
    }
    return true;
}

// False once the client can be closed without losing its reason: it has closed its side after the
// reason went out, it neither reads nor sends for kLiveStalledMs, or it sent too much to wait for.
bool LiveRemoteServer::closeTooLong(Client& client) {
    if (now() - client.lastActivityMs >= kLiveStalledMs || client.dropped >= kLiveDrainLimitBytes) return false;
    if (client.pending.find('\n') != std::string::npos) return true;  // its whole lines are answered first
    if (!client.reasonQueued) {
        client.queued += kLiveTooLongReply;
        client.reasonQueued = true;
        if (!flush(client)) return false;
    }
    if (client.waiting() != 0) return true;
    if (!client.sendingShut) {
        client.socket.shutdownSending();
        client.sendingShut = true;
    }
    return !client.inputEnded;
}

void LiveRemoteServer::answerLines(Client& client, LiveLineHandler& handler, std::string& reply) {
    std::size_t start = 0;
    for (std::size_t feed;
         client.waiting() < kLiveQueuedReplyBytes && (feed = client.pending.find('\n', start)) != std::string::npos;) {
        std::string_view line(client.pending.data() + start, feed - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = feed + 1;
        handler.answer(line, reply);
        client.queued += reply;
    }
    client.pending.erase(0, start);
}

bool LiveRemoteServer::flush(Client& client) {
    while (client.waiting() != 0) {
        const std::string_view rest(client.queued.data() + client.sent,
                                    std::min(client.waiting(), kLiveSendPieceBytes));
        const long sent = client.socket.trySend(rest);
        if (sent < 0) return false;
        if (sent == 0) return true;  // the socket takes more when the client reads
        client.sent += static_cast<std::size_t>(sent);
        client.lastActivityMs = now();
    }
    client.queued.clear();
    client.sent = 0;
    return true;
}

std::shared_ptr<LiveRemoteServer> makeLiveRemoteServer() { return std::make_shared<LiveRemoteServer>(); }

}  // namespace sonnarius::live
