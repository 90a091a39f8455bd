#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/tcp_listener.h"
#include "player/designer/live_link_state.h"
#include "player/designer/live_protocol.h"
#include "player/logic/logic_runtime.h"
#include "player/logic/runtime_change.h"

namespace sonnarius::live {

inline constexpr std::size_t kMaxLiveClients = 8;
inline constexpr int kLiveListenBacklog = 8;
inline constexpr int kLiveWaitMs = 100;  // one pass of the server loop at most
inline constexpr std::size_t kLiveReceiveBytes = 2048;
inline constexpr std::size_t kLiveMaxPendingBytes = 8192;  // without a line feed
inline constexpr std::size_t kLiveSendPieceBytes = 16384;
// A client's replies wait in its own queue; its next lines are answered once fewer than this
// many bytes wait, so the queue holds at most this plus one reply.
inline constexpr std::size_t kLiveQueuedReplyBytes = 65536;
// A client whose waiting replies have not moved for this long does not read: it is closed.
inline constexpr std::uint64_t kLiveStalledMs = 5000;
// With every place taken, a new connection takes the place of the client idle longest (no byte
// in either direction) among those with no replies waiting; that client is told so before it is
// closed. When every client has replies on their way the new connection is told why and closed.
inline constexpr std::string_view kLiveMadeRoomReply =
    "ERR link-closed this connection was the idlest of 8 and its place went to a new one\n";
inline constexpr std::string_view kLiveFullReply =
    "ERR link-full all 8 places of the designer link are busy answering; connect again shortly\n";
// A client whose unfinished line passes kLiveMaxPendingBytes gets the replies of its whole lines
// and this reason, then the end of the stream. What it still sends is read and dropped, never kept,
// until it closes its side, nothing arrives for kLiveStalledMs or kLiveDrainLimitBytes are dropped:
// closing while its bytes still arrive would reset the connection and take the reason with it.
inline constexpr std::string_view kLiveTooLongReply =
    "ERR line-too-long a line of more than 8192 bytes without a line feed; the link is closed\n";
inline constexpr std::size_t kLiveDrainLimitBytes = std::size_t{256} << 20;
inline constexpr std::size_t kLiveDrainPassBytes = std::size_t{1} << 20;  // per client and pass

// The player's end of the designer link: a TCP server on 127.0.0.1 that speaks the line protocol
// with up to eight clients of the player's own user, keeps the table of every logic property with
// its last known value, and hands the tool's changes on through three single-producer rings:
// property commands to the engine thread, voicing commands to the main window's timer and wind
// edits to the block callback. It also holds the wind status the block callback publishes.
//
// Lifetime: one per run, shared by the audio worker and the window's reference; the server thread
// uses it through a plain pointer, and the destructor stops and joins that thread first.
class LiveRemoteServer {
public:
    LiveRemoteServer();
    ~LiveRemoteServer();
    LiveRemoteServer(const LiveRemoteServer&) = delete;
    LiveRemoteServer& operator=(const LiveRemoteServer&) = delete;

    // Set before start.
    void setSampleSetId(std::string identity) { state_.setSampleSetId(std::move(identity)); }
    // Where refused connections and a failure of the server loop are reported (once each);
    // the process's debug output when unset.
    void setLogSink(std::function<void(std::string_view)> sink) { log_ = std::move(sink); }
    // The kernel socket tables that tell a peer's user (the defaults of platform/socket_owner.h);
    // a test points them at a fixture.
    void setSocketTables(std::vector<std::filesystem::path> tables) { socketTables_ = std::move(tables); }
    // The milliseconds the idle and stalled limits count in (a steady clock by default); a test
    // moves a clock of its own. Set before start; called on the server thread.
    void setClock(std::function<std::uint64_t()> nowMs) { clock_ = std::move(nowMs); }
    // Connections being served, as the server thread last counted them (any thread).
    std::size_t connectedClients() const { return connected_.load(std::memory_order_acquire); }

    // Builds the property table from the runtime, then creates, binds and listens on
    // 127.0.0.1:port and hands the socket to the server thread. False with the reason in `error`:
    // "Already running", "Port must be nonzero", "Socket creation failed", "Live control port
    // already in use", or a refusal of the port with the system's reason.
    bool start(const logic::LogicRuntime& runtime, std::string_view logicText, std::uint16_t port, std::string& error);
    // Ends the server thread (within one 100 ms wait) and waits for it; every socket is closed.
    // Called on the server thread itself it raises the resource-deadlock system error.
    void stop();
    bool running() const { return running_.load(std::memory_order_acquire); }

    // Engine thread: the runtime's change callback, the per-block logic time, the rings it
    // consumes and the wind status it publishes. None of these locks, allocates or throws.
    void onRuntimeChange(const logic::RuntimeChange& change) noexcept { state_.onRuntimeChange(change); }
    void publishLogicTime(std::uint64_t timeUs) noexcept { state_.publishLogicTime(timeUs); }
    bool popPropertySet(LiveSetCommand& out) noexcept { return state_.popPropertySet(out); }
    bool popWindCommand(LiveWindCommand& out) noexcept { return state_.windRing().pop(out); }
    void publishWindStatus(float percent, float flow) noexcept { state_.publishWindStatus(percent, flow); }
    void publishRankWind(std::uint32_t slot, std::int32_t rankId, float percent, float flow) noexcept {
        state_.publishRankWind(slot, rankId, percent, flow);
    }

    // Window thread.
    bool popVoicingCommand(LiveVoicingCommand& out) noexcept { return state_.voicingRing().pop(out); }

    // Server thread: the voicing ring's producer side (the line handler pushes the property and
    // wind records itself). False when the ring is full.
    bool pushVoicingCommand(const LiveVoicingCommand& command) noexcept { return state_.voicingRing().push(command); }

    LiveLinkState& state() { return state_; }
    const LiveLinkState& state() const { return state_; }

private:
    struct Client;
    void serve(platform::TcpSocket listener, LiveLineHandler& handler);
    void acceptClient(const platform::TcpSocket& listener, std::vector<Client>& clients);
    bool receiveFrom(Client& client);
    bool closeTooLong(Client& client);
    void answerLines(Client& client, LiveLineHandler& handler, std::string& reply);
    bool flush(Client& client);
    void log(std::string_view text);
    std::uint64_t now() const { return clock_(); }

    LiveLinkState state_;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::function<void(std::string_view)> log_;
    std::vector<std::filesystem::path> socketTables_;
    std::function<std::uint64_t()> clock_;
    std::atomic<std::size_t> connected_{0};
    // Server thread only: whom a refusal was already logged for.
    std::vector<std::uint32_t> refusedUsers_;
    bool unknownOwnerLogged_ = false;
    bool fullRefusalLogged_ = false;  // until a connection is taken again
};

std::shared_ptr<LiveRemoteServer> makeLiveRemoteServer();

}  // namespace sonnarius::live
