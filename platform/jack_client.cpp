#include "platform/jack_client.h"

#include "platform/audio_library_messages.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/shown_name.h"
#include "platform/atomic_file.h"
#include "platform/file_lock.h"
#include "platform/library_wait.h"
#include "platform/program_ending.h"
#include "platform/run_files.h"

namespace sonnarius::platform {

namespace {

std::string statusText(jack_status_t status) {
    if ((status & JackServerFailed) != 0) return "JACK server not running";
    if ((status & JackServerError) != 0) return "JACK server communication error";
    if ((status & JackVersionError) != 0) return "JACK protocol version mismatch";
    if ((status & JackShmFailure) != 0) return "JACK shared memory unavailable";
    if ((status & JackNameNotUnique) != 0) return "JACK client name already in use";
    if ((status & JackInitFailure) != 0) return "JACK client initialisation failed";
    return "JACK client could not be opened";
}

std::vector<std::string> portList(jack_client_t* client, const char* type, unsigned long flags) {
    std::vector<std::string> names;
    const char** ports = jack_get_ports(client, nullptr, type, flags);
    if (ports == nullptr) return names;
    for (const char** p = ports; *p != nullptr; ++p) names.emplace_back(*p);
    jack_free(static_cast<void*>(ports));
    return names;
}

}  // namespace

// Every callback of the library gets a small context record kept beside the client (the
// notification callbacks need the client to turn port ids into names). A client whose server went
// away, or did not answer its end in time, is never closed, so the library's threads may still call
// with what the server sent before: the client's end marks the record closed and waits for a
// callback already inside, and the record is then left to those threads, which find it closed.
struct JackNotificationContext {
    jack_client_t* client = nullptr;
    std::atomic<JackClientHandler*> handler{nullptr};
    std::atomic<int> inside{0};
    std::atomic<bool> closed{false};
    // The server shut down or threw the client out.
    std::atomic<bool> serverGone{false};
    JackNotificationContext* nextLeft = nullptr;
};

namespace {
// The records left to the library's threads, kept reachable for the life of the process: one per
// client whose server went away.
std::atomic<JackNotificationContext*> leftRecords{nullptr};

void leaveRecord(std::unique_ptr<JackNotificationContext> record) {
    JackNotificationContext* left = record.release();
    left->nextLeft = leftRecords.load();
    while (!leftRecords.compare_exchange_weak(left->nextLeft, left)) {
    }
}

// A notification callback's stay in the handler; `open` is false once the client has ended.
class NotificationEntry {
public:
    explicit NotificationEntry(void* arg) : context_(static_cast<JackNotificationContext*>(arg)) {
        context_->inside.fetch_add(1);
        open_ = !context_->closed.load();
    }
    ~NotificationEntry() { context_->inside.fetch_sub(1); }
    NotificationEntry(const NotificationEntry&) = delete;
    NotificationEntry& operator=(const NotificationEntry&) = delete;
    bool open() const { return open_; }
    JackNotificationContext& context() const { return *context_; }

private:
    JackNotificationContext* context_;
    bool open_ = false;
};

// The process callback goes through the record too: a client left to the library (its server stopped
// answering) may still be called by the library's process thread after its handler is gone.
int processThunk(jack_nframes_t frames, void* arg) {
    const NotificationEntry entry(arg);
    if (entry.open()) entry.context().handler.load()->process(frames);
    return 0;
}
int bufferSizeThunk(jack_nframes_t frames, void* arg) {
    const NotificationEntry entry(arg);
    if (entry.open()) entry.context().handler.load()->bufferSizeChanged(frames);
    return 0;
}
int sampleRateThunk(jack_nframes_t rate, void* arg) {
    const NotificationEntry entry(arg);
    if (entry.open()) entry.context().handler.load()->sampleRateChanged(rate);
    return 0;
}
int xrunThunk(void* arg) {
    const NotificationEntry entry(arg);
    if (entry.open()) entry.context().handler.load()->xrun();
    return 0;
}

// The lock files of client names: "sonnarius-jack-client-<uid>-", 16 hex digits, ".lock".
constexpr std::string_view kNameLockEnd = ".lock";
constexpr std::size_t kNameLockDigits = 16;

std::string nameLockPrefix() { return "sonnarius-jack-client-" + std::to_string(::getuid()) + "-"; }

bool isNameLockFile(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + kNameLockDigits + kNameLockEnd.size() || !name.starts_with(prefix) ||
        !name.ends_with(kNameLockEnd))
        return false;
    const std::string_view digits = std::string_view(name).substr(prefix.size(), kNameLockDigits);
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The library names a client's notification socket after the client's name and the user only
// (/dev/shm/jack_<name>_<uid>_0), not after its server, binds it over whatever is there and removes
// it when the client closes. Two clients of one name opening or closing at once on two servers of
// one machine take each other's socket, and a server then cannot reach its client ("Cannot connect
// client socket"). Every open and close of a client goes through `openClient` and `closeClient`,
// which hold a lock of the whole machine on the asked name across the library's call (a name the
// server changes to keep it unique on its server, "name-01", is made from the asked one). A lock
// that another holder keeps past `JackClient::kEndDeadline` (a close the server does not answer) is
// gone without: the call goes ahead as the library alone would make it.
class ClientNameLock {
public:
    explicit ClientNameLock(const std::string& clientName) {
        const auto deadline = std::chrono::steady_clock::now() + JackClient::kEndDeadline;
        auto pause = std::chrono::milliseconds(1);
        while (!lock_.acquire(lockFile(clientName))) {
            // A lock that cannot be had at all (no /dev/shm to write in) guards nothing to wait for.
            if (!lock_.error().empty() || std::chrono::steady_clock::now() >= deadline) return;
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
    }
    // The file goes with the lock: names made of process ids would otherwise pile up in /dev/shm.
    // One whose holder was killed inside the library's call goes at the next process's first open
    // (removeLeftJackNameLocks).
    ~ClientNameLock() {
        if (lock_.held()) lock_.releaseAndRemove();
    }
    ClientNameLock(const ClientNameLock&) = delete;
    ClientNameLock& operator=(const ClientNameLock&) = delete;

private:
    // One small file per name and user, beside the library's sockets; the name is hashed, since it
    // may hold any character the server takes.
    static std::filesystem::path lockFile(const std::string& clientName) {
        std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
        for (const unsigned char c : clientName) hash = (hash ^ c) * 1099511628211ULL;
        char digits[24];
        std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
        return std::filesystem::path(kJackNameLockFolder) / (nameLockPrefix() + digits + std::string(kNameLockEnd));
    }
    FileLock lock_;
};

// What a call on the server waits for, said once it waits long and named by an ending at once.
std::string serverWait() { return jackServerWait(JackClient::serverName()); }

jack_client_t* openClient(const std::string& clientName, jack_options_t options, jack_status_t* status) {
    // The library's own lines ("Cannot connect to server socket") go where the program routes them.
    keepAudioLibraryMessagesOffTheTerminal();
    // What programs killed inside an open or close left goes before this process takes a lock.
    [[maybe_unused]] static const int swept = removeLeftJackNameLocks();
    // The lock of the name too: another process's open or close of it may wait on its server.
    const LibraryWait wait(serverWait());
    const ClientNameLock lock(clientName);
    return jack_client_open(clientName.c_str(), options, status);
}

void closeClient(jack_client_t* client, const std::string& clientName) {
    const ClientNameLock lock(clientName);
    jack_client_close(client);
}

// The calls on a client's way out (deactivating, closing) wait for the server's answer; one that
// never comes (a server stuck writing to a client that does not read) must not hold the program.
// Each runs on a thread of its own and is waited for until the deadline; one that has not returned
// by then is left to its thread. The library holds a lock of the whole process while it closes a
// client, so a new client waits until every call left behind has returned, and past the deadline
// fails with a message rather than waiting without end.
struct PendingEnds {
    Mutex mutex;
    ConditionVariable changed;
    int pending = 0;
};

// Never destroyed: a call left behind may return while the process exits.
PendingEnds& pendingEnds() {
    static auto* ends = new PendingEnds;
    return *ends;
}

// How often a wait that the program's end cuts short looks whether the program is ending.
constexpr std::chrono::milliseconds kEndingLook{50};

// Waits on `ends` until `done`, the deadline or, with `cutAtEnding`, the program's end (a
// termination signal); whether `done`.
template <class Done>
bool waitForEnds(PendingEnds& ends, UniqueLock& lock, std::chrono::steady_clock::time_point deadline, Done done,
                 bool cutAtEnding) {
    for (;;) {
        if (done()) return true;
        if (cutAtEnding && programEnding()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        if (ends.changed.wait_until(lock, cutAtEnding ? std::min(deadline, now + kEndingLook) : deadline, done))
            return true;
    }
}

// False when `call` had not returned by the deadline, or (`cutAtEnding`: a probe's close, which
// nothing waits for but the next client's open) by the program's end; it goes on on its own thread
// then, and the next open waits for it.
bool endsInTime(const std::function<void()>& call, bool cutAtEnding = false) {
    PendingEnds& ends = pendingEnds();
    const auto done = std::make_shared<bool>(false);
    {
        const LockGuard lock(ends.mutex);
        ++ends.pending;
    }
    try {
        std::thread([call, done, &ends] {
            call();
            {
                const LockGuard lock(ends.mutex);
                *done = true;
                --ends.pending;
            }
            ends.changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        {
            const LockGuard lock(ends.mutex);
            --ends.pending;
        }
        call();  // no thread to spare: the call is made here, as it always was
        return true;
    }
    const LibraryWait wait(serverWait());
    UniqueLock lock(ends.mutex);
    return waitForEnds(ends, lock, std::chrono::steady_clock::now() + JackClient::kEndDeadline, [&] { return *done; },
                       cutAtEnding);
}

// Empty when no call left behind is still waiting for the server (after waiting for one up to the
// deadline, or until the program is asked to end); else why no client can be opened.
std::string endsStillPending() {
    PendingEnds& ends = pendingEnds();
    {
        const LockGuard lock(ends.mutex);
        if (ends.pending == 0) return "";
    }
    const LibraryWait wait(serverWait());
    UniqueLock lock(ends.mutex);
    if (waitForEnds(ends, lock, std::chrono::steady_clock::now() + JackClient::kEndDeadline,
                    [&] { return ends.pending == 0; }, true))
        return "";
    if (programEnding())
        return "a JACK client this program closed is still waiting for the server, and the program was asked to "
               "end; no other client is opened";
    return "a JACK client this program closed is still waiting for the server, which has not answered for " +
           std::to_string(JackClient::kEndDeadline.count()) + " s; no other client can be opened";
}

constexpr const char* kProbeName = "sonnarius-probe";

void closeProbe(jack_client_t* probe) {
    endsInTime([probe] { closeClient(probe, kProbeName); }, true);
}

}  // namespace

int removeLeftJackNameLocks(const std::filesystem::path& folder) {
    const std::string prefix = nameLockPrefix();
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (std::string name = it->path().filename().string(); isNameLockFile(name, prefix))
            names.push_back(std::move(name));
    // A few holders are named: where many programs were killed, how many is said, not every one.
    constexpr int kHoldersNamed = 8;
    int removed = 0;
    std::string holders;
    std::vector<std::string> errors;
    for (const std::string& name : names) {
        const LeftLock left = removeLeftLock(folder / name);
        if (!left.error.empty()) errors.push_back(left.error);
        if (!left.removed) continue;
        ++removed;
        if (removed > kHoldersNamed + 1) continue;
        if (removed == kHoldersNamed + 1 && !holders.empty()) holders += ", \u2026";
        else if (left.holder > 0) holders += (holders.empty() ? "" : ", ") + std::to_string(left.holder);
    }
    const std::string where = " that stopped programs left in " + shownName(folder);
    if (removed == 1)
        sayOutputNote("removed the lock of a JACK client name" + where +
                      (holders.empty() ? std::string() : " (process " + holders + ")"));
    else if (removed > 1)
        sayOutputNote("removed the locks of " + std::to_string(removed) + " JACK client names" + where +
                      (holders.empty() ? std::string() : " (processes " + holders + ")"));
    for (const std::string& error : errors) sayOutputNote(error + ", the lock of a JACK client name" + where);
    return removed;
}

JackOpenResult JackClient::open(const std::string& clientName) {
    if (std::string pending = endsStillPending(); !pending.empty()) {
        JackOpenResult result;
        result.error = std::move(pending);
        return result;
    }
    jack_status_t status{};
    jack_client_t* client = openClient(clientName, JackNoStartServer, &status);
    JackOpenResult result;
    if (client == nullptr) {
        result.error = statusText(status);
        result.refused = (status & JackServerFailed) == 0;
        return result;
    }
    result.client.reset(new JackClient(client, clientName));
    return result;
}

namespace {
// The claim names its holder by a port of its own, "process-<id>": ports belong to one server,
// while the library keeps client properties of every server in one store keyed by client ids that
// each server numbers alike, so a property could name another server's holder, or be gone when a
// client of the same id closes there.
constexpr std::string_view kProcessPortPrefix = "process-";

// Whether a claim's name is held, and by which process (0 when its port names none), asked
// through a client of its own; nothing when that client could not connect either.
struct ClaimHolder {
    bool taken = false;
    int holder = 0;
};

std::optional<ClaimHolder> askClaimHolder(const std::string& clientName) {
    jack_status_t status{};
    jack_client_t* probe = openClient(kProbeName, JackNoStartServer, &status);
    if (probe == nullptr) return std::nullopt;
    ClaimHolder found;
    const LibraryWait wait(serverWait());
    if (char* uuidText = jack_get_uuid_for_client_name(probe, clientName.c_str())) {
        found.taken = true;
        jack_free(uuidText);
        const std::string prefix = clientName + ":" + std::string(kProcessPortPrefix);
        if (const char** ports = jack_get_ports(probe, nullptr, nullptr, 0)) {
            for (const char** p = ports; *p != nullptr; ++p) {
                const std::string_view name(*p);
                if (name.substr(0, prefix.size()) == prefix) found.holder = std::atoi(*p + prefix.size());
            }
            jack_free(ports);
        }
    }
    closeProbe(probe);
    return found;
}

}  // namespace

JackClaim JackClient::claim(const std::string& clientName) {
    JackClaim result;
    if (std::string pending = endsStillPending(); !pending.empty()) {
        result.error = std::move(pending);
        return result;
    }
    // The library reports a name in use with the same status as a request the server failed
    // (several servers on one machine under load refuse a client now and then), so a refusal is
    // a taken name only when a probe finds it; anything else is asked again a few times.
    constexpr int kAttempts = 5;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
        jack_status_t status{};
        jack_client_t* client =
            openClient(clientName, static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
        if (client != nullptr) {
            const std::string port = std::string(kProcessPortPrefix) + std::to_string(::getpid());
            const LibraryWait wait(serverWait());
            // An audio port: MIDI ports are what players list as sources to connect.
            jack_port_register(client, port.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            result.client.reset(new JackClient(client, clientName));
            result.error.clear();
            return result;
        }
        result.error = statusText(status);
        if ((status & JackServerFailed) != 0) return result;
        if (const std::optional<ClaimHolder> found = askClaimHolder(clientName); found && found->taken) {
            result.taken = true;
            result.holder = found->holder;
            result.error.clear();
            return result;
        }
    }
    return result;
}

std::string JackClient::serverName() {
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    return name != nullptr && *name != '\0' ? name : "default";
}

JackServerLook JackClient::lookForServer() {
    JackServerLook look;
    if (std::string pending = endsStillPending(); !pending.empty()) {
        look.why = std::move(pending);
        return look;
    }
    // A busy server can time out one request; only "no server at all" is final at once.
    for (int attempt = 0; attempt < 3; ++attempt) {
        jack_status_t status{};
        jack_client_t* client = openClient(kProbeName, JackNoStartServer, &status);
        if (client != nullptr) {
            closeProbe(client);
            look.running = true;
            return look;
        }
        if ((status & JackServerFailed) != 0) {
            look.why = kNoServerRuns;
            return look;
        }
        look.why = statusText(status);
    }
    return look;
}

bool JackClient::serverRunning() { return lookForServer().running; }

void JackClient::silenceLibraryMessages() { routeAudioLibraryMessages(nullptr); }

std::string JackClient::libraryVersion() {
    const char* text = jack_get_version_string();
    return text != nullptr ? text : "";
}

std::size_t JackClient::nameLimit() {
    const int size = jack_client_name_size();  // with the terminating zero
    return size > 1 ? static_cast<std::size_t>(size - 1) : 0;
}

JackClient::~JackClient() {
    endCallbacks();
    if (reachable()) deactivate();
    if (!reachable()) {
        // Left to the library's threads, which may still call with it (and find it closed).
        leaveRecord(std::move(notification_));
        return;
    }
    // The library stops reading the client's notifications before it asks the server to close the
    // client: what the server sends meanwhile (an xrun for every late cycle of a loaded machine)
    // fills the client's socket, and the server, waiting to write more, never answers the close.
    // A client without callbacks is sent none of them.
    jack_set_process_callback(client_, nullptr, nullptr);
    jack_set_buffer_size_callback(client_, nullptr, nullptr);
    jack_set_sample_rate_callback(client_, nullptr, nullptr);
    jack_set_xrun_callback(client_, nullptr, nullptr);
    jack_set_port_connect_callback(client_, nullptr, nullptr);
    jack_set_port_registration_callback(client_, nullptr, nullptr);
    const std::string name = this->name();
    if (!endsInTime([client = client_, asked = askedName_] { closeClient(client, asked); })) {
        reportLeft(name, "closed");
        leaveRecord(std::move(notification_));
    }
}

void JackClient::endCallbacks() {
    notification_->closed.store(true);
    while (notification_->inside.load() != 0) std::this_thread::yield();
}

void JackClient::reportLeft(const std::string& name, const char* what) {
    std::fprintf(stderr, "the JACK server did not answer within %lld s when client \"%s\" was %s; it is left to the server\n",
                 static_cast<long long>(kEndDeadline.count()), name.c_str(), what);
}

JackClient::JackClient(_jack_client* client, std::string askedName)
    : client_(client), askedName_(std::move(askedName)), notification_(std::make_unique<JackNotificationContext>()) {
    notification_->client = client_;
    jack_on_shutdown(client_, shutdownThunk, notification_.get());
}

bool JackClient::serverGone() const { return notification_->serverGone.load(std::memory_order_acquire); }

void JackClient::shutdownThunk(void* arg) {
    const NotificationEntry entry(arg);
    entry.context().serverGone.store(true, std::memory_order_release);
    if (!entry.open()) return;
    if (JackClientHandler* handler = entry.context().handler.load(std::memory_order_acquire)) handler->serverGone();
}

std::uint32_t JackClient::sampleRate() const { return jack_get_sample_rate(client_); }
std::uint32_t JackClient::bufferSize() const { return jack_get_buffer_size(client_); }
std::uint32_t JackClient::cycleStartFrame() const { return jack_last_frame_time(client_); }
bool JackClient::setBufferSize(std::uint32_t frames) {
    const LibraryWait wait(serverWait());
    const LockGuard lock(requests_);
    return reachable() && jack_set_buffer_size(client_, frames) == 0;
}
std::string JackClient::name() const { return jack_get_client_name(client_); }
bool JackClient::serverRealtime() const { return jack_is_realtime(client_) != 0; }

namespace {
void portConnectThunk(jack_port_id_t a, jack_port_id_t b, int connect, void* arg) {
    const NotificationEntry entry(arg);
    if (!entry.open()) return;
    JackNotificationContext* context = &entry.context();
    jack_port_t* from = jack_port_by_id(context->client, a);
    jack_port_t* to = jack_port_by_id(context->client, b);
    context->handler.load()->portConnection(from != nullptr ? jack_port_name(from) : "",
                                     to != nullptr ? jack_port_name(to) : "", connect != 0);
}
void portRegistrationThunk(jack_port_id_t id, int registered, void* arg) {
    if (registered != 0) return;
    const NotificationEntry entry(arg);
    if (!entry.open()) return;
    JackNotificationContext* context = &entry.context();
    jack_port_t* port = jack_port_by_id(context->client, id);
    context->handler.load()->portUnregistered(port != nullptr ? jack_port_name(port) : "");
}
}  // namespace

bool JackClient::setHandler(JackClientHandler* handler) {
    if (active_ || handler == nullptr) return false;
    notification_->handler.store(handler, std::memory_order_release);
    bool ok = jack_set_process_callback(client_, processThunk, notification_.get()) == 0;
    ok = jack_set_buffer_size_callback(client_, bufferSizeThunk, notification_.get()) == 0 && ok;
    ok = jack_set_sample_rate_callback(client_, sampleRateThunk, notification_.get()) == 0 && ok;
    ok = jack_set_xrun_callback(client_, xrunThunk, notification_.get()) == 0 && ok;
    ok = jack_set_port_connect_callback(client_, portConnectThunk, notification_.get()) == 0 && ok;
    ok = jack_set_port_registration_callback(client_, portRegistrationThunk, notification_.get()) == 0 && ok;
    return ok;
}

JackPortHandle JackClient::registerAudioOutput(const std::string& shortName) {
    const LibraryWait wait(serverWait());
    const LockGuard lock(requests_);
    if (!reachable()) return nullptr;
    return jack_port_register(client_, shortName.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
}
JackPortHandle JackClient::registerMidiInput(const std::string& shortName) {
    const LibraryWait wait(serverWait());
    const LockGuard lock(requests_);
    if (!reachable()) return nullptr;
    return jack_port_register(client_, shortName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
}
JackPortHandle JackClient::registerMidiOutput(const std::string& shortName) {
    const LibraryWait wait(serverWait());
    const LockGuard lock(requests_);
    if (!reachable()) return nullptr;
    return jack_port_register(client_, shortName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
}
void JackClient::unregisterPort(JackPortHandle port) {
    const LibraryWait wait(serverWait());
    const LockGuard lock(requests_);
    if (port != nullptr && reachable()) jack_port_unregister(client_, port);
}
std::string JackClient::portName(JackPortHandle port) const { return port != nullptr ? jack_port_name(port) : ""; }

std::uint32_t JackClient::playbackLatency(JackPortHandle port) const {
    jack_latency_range_t range{};
    jack_port_get_latency_range(port, JackPlaybackLatency, &range);
    return range.max;
}

bool JackClient::activate() {
    const LibraryWait wait(serverWait());
    const LockGuard lock(requests_);
    if (active_) return true;
    if (!reachable()) return false;
    active_ = jack_activate(client_) == 0;
    return active_;
}

void JackClient::deactivate() {
    const LibraryWait wait(serverWait());
    const LockGuard lock(requests_);
    if (!active_) return;
    if (reachable() && !endsInTime([client = client_] { jack_deactivate(client); })) {
        // The library's process thread may still run: the record keeps it from the handler.
        abandoned_.store(true, std::memory_order_release);
        endCallbacks();
        reportLeft(name(), "deactivated");
    }
    active_ = false;
}

std::vector<std::string> JackClient::physicalPlaybackPorts() const {
    return portList(client_, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
}

std::vector<std::string> JackClient::midiSourcePorts() const {
    std::vector<std::string> ports = portList(client_, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
    const std::string own = name() + ":";
    std::erase_if(ports, [&](const std::string& port) { return port.rfind(own, 0) == 0; });
    std::sort(ports.begin(), ports.end());
    return ports;
}

std::string JackClient::portDisplayName(const std::string& fullName) const {
    jack_port_t* port = jack_port_by_name(client_, fullName.c_str());
    if (port == nullptr) return fullName;
    const int size = jack_port_name_size();
    std::vector<char> first(static_cast<std::size_t>(size)), second(static_cast<std::size_t>(size));
    char* aliases[2] = {first.data(), second.data()};
    if (jack_port_get_aliases(port, aliases) > 0 && first[0] != '\0') return first.data();
    return fullName;
}

bool JackClient::connect(const std::string& from, const std::string& to) {
    const LibraryWait wait(serverWait());
    const LockGuard lock(requests_);
    if (!reachable()) return false;
    const int result = jack_connect(client_, from.c_str(), to.c_str());
    return result == 0 || result == EEXIST;
}

bool JackClient::disconnect(const std::string& from, const std::string& to) {
    const LibraryWait wait(serverWait());
    const LockGuard lock(requests_);
    return reachable() && jack_disconnect(client_, from.c_str(), to.c_str()) == 0;
}

bool JackClient::portExists(const std::string& fullName) const {
    return jack_port_by_name(client_, fullName.c_str()) != nullptr;
}

std::vector<std::string> JackClient::connections(const std::string& fullName) const {
    std::vector<std::string> names;
    jack_port_t* port = jack_port_by_name(client_, fullName.c_str());
    if (port == nullptr) return names;
    const char** connected = jack_port_get_all_connections(client_, port);
    if (connected == nullptr) return names;
    for (const char** p = connected; *p != nullptr; ++p) names.emplace_back(*p);
    jack_free(static_cast<void*>(connected));
    return names;
}

float* JackClient::audioBuffer(JackPortHandle port, std::uint32_t frames) noexcept {
    return static_cast<float*>(jack_port_get_buffer(port, frames));
}
void* JackClient::portBuffer(JackPortHandle port, std::uint32_t frames) noexcept {
    return jack_port_get_buffer(port, frames);
}
std::uint32_t JackClient::connectionCount(JackPortHandle port) noexcept {
    const int count = jack_port_connected(port);
    return count > 0 ? static_cast<std::uint32_t>(count) : 0;
}
std::uint32_t JackClient::midiEventCount(void* buffer) noexcept { return jack_midi_get_event_count(buffer); }
bool JackClient::midiEvent(void* buffer, std::uint32_t index, JackMidiMessage& out) noexcept {
    jack_midi_event_t event{};
    if (jack_midi_event_get(&event, buffer, index) != 0) return false;
    out.frame = event.time;
    out.bytes = event.buffer;
    out.size = event.size;
    return true;
}
void JackClient::clearMidi(void* buffer) noexcept { jack_midi_clear_buffer(buffer); }
bool JackClient::writeMidi(void* buffer, std::uint32_t frame, const std::uint8_t* bytes, std::size_t size) noexcept {
    return jack_midi_event_write(buffer, frame, bytes, size) == 0;
}
std::uint64_t JackClient::timeUs() noexcept { return jack_get_time(); }

}  // namespace sonnarius::platform
