#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/mutex.h"

// A client of a running JACK server. The player is never the one to start a server: opening fails
// when none runs. The server named by JACK_DEFAULT_SERVER is used, so tests can run their own.
struct _jack_client;
struct _jack_port;

namespace sonnarius::platform {

using JackPortHandle = _jack_port*;

// What the server calls. `process` runs on the server's real-time thread; the others run on its
// notification thread, which may block.
class JackClientHandler {
public:
    virtual ~JackClientHandler() = default;
    virtual void process(std::uint32_t frames) noexcept = 0;
    virtual void bufferSizeChanged(std::uint32_t /*frames*/) noexcept {}
    virtual void sampleRateChanged(std::uint32_t /*rate*/) noexcept {}
    virtual void xrun() noexcept {}
    // A port of any client connected to or disconnected from another one (full port names).
    virtual void portConnection(const std::string& /*from*/, const std::string& /*to*/, bool /*connected*/) {}
    // A port of any client went away.
    virtual void portUnregistered(const std::string& /*name*/) {}
    // The server shut down or threw the client out; on the library's thread.
    virtual void serverGone() noexcept {}
};

struct JackMidiMessage {
    std::uint32_t frame = 0;  // position inside the period
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
};

class JackClient;
struct JackNotificationContext;

struct JackOpenResult {
    std::unique_ptr<JackClient> client;
    std::string error;  // empty when open
    // A server answered and refused the client: the library reports every refusal (a name the
    // server cannot give, say) as a communication error, not as "no server".
    bool refused = false;
};

// Whether a server runs that a client could join, and why none could be found.
struct JackServerLook {
    bool running = false;
    // Empty while it runs; kNoServerRuns where none answered; else why it could not be asked (a
    // client this program closed still waits for the server, the server refused the probe).
    std::string why;
};
inline constexpr const char* kNoServerRuns = "no server runs";

struct JackClaim {
    std::unique_ptr<JackClient> client;  // the claim, held while it lives
    bool taken = false;                  // another client holds the name
    int holder = 0;                      // its process id; 0 when not known
    std::string error;                   // why there is no claim when the name was not taken
};

// The machine-wide locks of client names (see platform/jack_client.cpp) lie in this folder, one
// file per user and name: "sonnarius-jack-client-<uid>-<16 hex digits>.lock".
inline constexpr const char* kJackNameLockFolder = "/dev/shm";

// Removes the lock files of client names in `folder` that programs of this user killed inside a
// client's open or close left: the lock went with the process, the file stayed, and a name made of
// a process id is never asked for again. Each one nobody holds goes (platform::removeLeftLock),
// said once through the output layer's note: "removed the locks of 2 JACK client names that
// stopped programs left in /dev/shm (processes 4242, 4250)". The number removed. Done once in each
// process, before its first client opens; tests give a folder of their own.
int removeLeftJackNameLocks(const std::filesystem::path& folder = kJackNameLockFolder);

class JackClient {
public:
    // How long a call on a client's way out (deactivating, closing) waits for the server before the
    // program goes on without it; a new client waits as long for such a call left behind.
    static constexpr std::chrono::seconds kEndDeadline{10};

    // Opens a client without starting a server; the error names what the server answered.
    static JackOpenResult open(const std::string& clientName);
    // A claim on the server: a client under exactly this name, which no other client can take
    // while it lives, carrying this process's id so that a process refused can name the holder.
    static JackClaim claim(const std::string& clientName);
    // The server a client of this process reaches: JACK_DEFAULT_SERVER, else "default".
    static std::string serverName();
    // True when a server runs that a client could join (opens and closes a probe client).
    static bool serverRunning();
    // The same with why not: "no server runs" only where no server answered.
    static JackServerLook lookForServer();
    static std::string libraryVersion();
    // The longest client name a server takes, in bytes.
    static std::size_t nameLimit();
    // The library's own diagnostics dropped (also "no server" on every probe), where a test or a
    // benchmark routed them elsewhere before; a program that routes none has them dropped anyway
    // (keepAudioLibraryMessagesOffTheTerminal, platform/audio_library_messages.h).
    static void silenceLibraryMessages();

    // A client whose server went away is left as it is: the library crashes on a client of a
    // server that stopped once it has tried to reach a server again. A close the server does not
    // answer within `kEndDeadline` is left to it (said on standard error).
    ~JackClient();
    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    std::uint32_t sampleRate() const;
    std::uint32_t bufferSize() const;
    // The server's frame count at the start of the cycle being processed: it advances by the
    // period each cycle the server runs, also those a late client missed. Process thread only.
    std::uint32_t cycleStartFrame() const;
    // Asks the server to run at another period (every client of the server plays at it). Blocks
    // until the server has switched or refused; the period it really runs at is `bufferSize`.
    // Not on the process thread.
    bool setBufferSize(std::uint32_t frames);
    std::string name() const;
    // The server runs in real-time mode (started with -R), so its clients' process threads take a
    // real-time class where the system allows them one.
    bool serverRealtime() const;

    // Before `activate`. The handler must outlive the client's activation.
    bool setHandler(JackClientHandler* handler);

    // Before or after `activate` (not on the process thread); null once the server went away.
    JackPortHandle registerAudioOutput(const std::string& shortName);
    JackPortHandle registerMidiInput(const std::string& shortName);
    JackPortHandle registerMidiOutput(const std::string& shortName);
    void unregisterPort(JackPortHandle port);
    std::string portName(JackPortHandle port) const;
    // Largest playback latency of a port in frames.
    std::uint32_t playbackLatency(JackPortHandle port) const;

    bool activate();
    // Waits for a running cycle to finish; no callback runs afterwards. A server that does not
    // answer within `kEndDeadline` leaves the client to it (said on standard error): nothing is
    // asked of the server any more.
    void deactivate();
    bool active() const { return active_; }
    // The server shut down or threw the client out (its notification thread said so): nothing is
    // asked of it any more. Any thread.
    bool serverGone() const;

    // Full names of the physical playback ports, in the server's order.
    std::vector<std::string> physicalPlaybackPorts() const;
    // Full names of the MIDI output ports of other clients, sorted.
    std::vector<std::string> midiSourcePorts() const;
    // Pretty name of a port: its first alias when it has one, else its full name.
    std::string portDisplayName(const std::string& fullName) const;
    // Not on the process thread, nor from a notification; false once the server went away.
    bool connect(const std::string& from, const std::string& to);
    bool disconnect(const std::string& from, const std::string& to);
    bool portExists(const std::string& fullName) const;
    // Full names of the ports `fullName` is connected to; empty when none or no such port.
    std::vector<std::string> connections(const std::string& fullName) const;

    // Inside `process` only.
    float* audioBuffer(JackPortHandle port, std::uint32_t frames) noexcept;
    void* portBuffer(JackPortHandle port, std::uint32_t frames) noexcept;
    // How many ports feed `port` in the cycle that runs (the graph the cycle's buffers were mixed
    // from; the library reads it without waiting on its own process thread).
    static std::uint32_t connectionCount(JackPortHandle port) noexcept;
    static std::uint32_t midiEventCount(void* buffer) noexcept;
    static bool midiEvent(void* buffer, std::uint32_t index, JackMidiMessage& out) noexcept;
    static void clearMidi(void* buffer) noexcept;
    static bool writeMidi(void* buffer, std::uint32_t frame, const std::uint8_t* bytes, std::size_t size) noexcept;
    // The server's microsecond clock.
    static std::uint64_t timeUs() noexcept;

private:
    JackClient(_jack_client* client, std::string askedName);
    static void shutdownThunk(void* arg);
    bool reachable() const { return !serverGone() && !abandoned_.load(std::memory_order_acquire); }
    // No callback reaches the handler from here on (waits for one that runs).
    void endCallbacks();
    static void reportLeft(const std::string& name, const char* what);

    _jack_client* client_;
    // The name the client was opened under (the server may have made it unique): its close holds
    // the machine-wide lock of that name, as its open did.
    std::string askedName_;
    // Every client watches its server from the start, with a handler or without (the record says
    // when it went): a client that only lists ports is closed at the end of a run too, and closing
    // it on a server that went away crashes the library.
    std::unique_ptr<JackNotificationContext> notification_;
    // The library sends a client's requests to the server over one channel without a lock of its
    // own: two threads asking at once (a port registered while another is connected) mix their
    // answers. Every request of this client goes through here one at a time.
    Mutex requests_;
    bool active_ = false;
    // A call on the way out did not return in time: the client is left to the server.
    std::atomic<bool> abandoned_{false};
};

}  // namespace sonnarius::platform
