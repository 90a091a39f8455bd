#include "player/designer/live_remote_server.h"

#include <algorithm>
#include <cerrno>

#include "platform/debug_sink.h"
#include "platform/socket_owner.h"

namespace sonnarius::live {

struct LiveRemoteServer::Client {
    platform::TcpSocket socket;
    std::string pending;  // received bytes after the last line feed
};

LiveRemoteServer::LiveRemoteServer() : socketTables_(platform::defaultTcpSocketTables()) {}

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

void LiveRemoteServer::serve(platform::TcpSocket listener, LiveLineHandler& handler) {
    std::vector<Client> clients;
    clients.reserve(kMaxLiveClients);
    std::vector<platform::SocketWatch> watches;
    watches.reserve(kMaxLiveClients + 1);
    std::string reply;
    while (running_.load(std::memory_order_acquire)) {
        watches.clear();
        watches.push_back({listener.descriptor(), false});
        for (const Client& client : clients) watches.push_back({client.socket.descriptor(), false});
        const int ready = platform::waitForInput(watches, kLiveWaitMs);
        if (ready < 0) {
            const int error = errno;
            log("Designer link: waiting for connections failed (" + platform::systemErrorText(error) +
                "); the link is closed");
            return;  // the running flag stays set until stop
        }
        if (ready == 0) continue;
        const std::size_t watched = watches.size() - 1;  // clients of this pass, in list order
        if (watches[0].ready) acceptClient(listener, clients);
        std::size_t dropped = 0;
        for (std::size_t w = 0; w < watched; ++w) {
            if (!watches[w + 1].ready) continue;
            const std::size_t i = w - dropped;
            if (!serveClient(clients[i], handler, reply)) {
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));  // closes its socket
                ++dropped;
            }
        }
    }
}

void LiveRemoteServer::acceptClient(const platform::TcpSocket& listener, std::vector<Client>& clients) {
    platform::AcceptedConnection connection = platform::acceptConnection(listener);
    if (!connection.socket.isOpen()) return;
    if (clients.size() >= kMaxLiveClients) return;  // closed at once
    // Only the player's own user may read and change the organ: TCP carries no credentials, so
    // the peer's socket is looked up in the kernel's socket tables.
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
    if (!connection.socket.setTimeouts(kLiveSocketTimeoutMs, kLiveSocketTimeoutMs) || !connection.socket.setNoDelay()) {
        return;
    }
    clients.push_back(Client{std::move(connection.socket), {}});
}

bool LiveRemoteServer::serveClient(Client& client, LiveLineHandler& handler, std::string& reply) {
    char buffer[kLiveReceiveBytes];
    const long received = client.socket.receive(buffer, sizeof buffer);
    if (received <= 0) return false;
    client.pending.append(buffer, static_cast<std::size_t>(received));
    if (client.pending.size() > kLiveMaxPendingBytes) return false;
    std::size_t start = 0;
    for (std::size_t feed; (feed = client.pending.find('\n', start)) != std::string::npos;) {
        std::string_view line(client.pending.data() + start, feed - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = feed + 1;
        if (!handleLine(client.socket, line, handler, reply)) return false;
    }
    client.pending.erase(0, start);
    return true;
}

bool LiveRemoteServer::handleLine(platform::TcpSocket& client, std::string_view line, LiveLineHandler& handler,
                                  std::string& reply) {
    handler.answer(line, reply);
    return sendAll(client, reply);
}

std::shared_ptr<LiveRemoteServer> makeLiveRemoteServer() { return std::make_shared<LiveRemoteServer>(); }

bool sendAll(platform::TcpSocket& socket, std::string_view text) {
    while (!text.empty()) {
        const long sent = socket.send(text.substr(0, kLiveSendPieceBytes));
        if (sent <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace sonnarius::live
