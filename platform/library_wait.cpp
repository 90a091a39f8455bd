#include "platform/library_wait.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>

#include "common/mutex.h"
#include "common/shown_name.h"
#include "platform/run_files.h"

namespace sonnarius::platform {

namespace {

struct LibraryWaitEntry {
    std::uint64_t id;
    std::string what;
    std::chrono::steady_clock::time_point began;
    bool said = false;     // said as it came due
    bool hinted = false;   // said with the first termination signal
};

// Never destroyed: a wait may end, and an ending ask, after static objects went.
struct WaitRegistry {
    Mutex mutex;
    std::vector<LibraryWaitEntry> waits;
    std::uint64_t next = 1;
    std::atomic<int> wake{-1};
    // The first termination signal and when it was taken (0: none yet).
    int signal = 0;
    std::chrono::steady_clock::time_point signalledAt;
    // The program's words; said under their own lock, so that LibraryWaitWords never goes while
    // they are in use.
    Mutex wordsMutex;
    std::function<void(const std::string&)> words;
};

WaitRegistry& waitRegistry() {
    static WaitRegistry* const made = new WaitRegistry;
    return *made;
}

// On the signals' watcher, which nothing may end: a say that fails (no memory) is left out.
void sayWait(const std::string& line) {
    WaitRegistry& r = waitRegistry();
    const LockGuard lock(r.wordsMutex);
    try {
        if (r.words) r.words(line);
        else sayOutputNote(line);
    } catch (...) {
    }
}

void wakeWatcher(const WaitRegistry& r) {
    if (const int wake = r.wake.load(); wake >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t woken = ::write(wake, &one, sizeof one);
    }
}

// When `w` is to be said next (under the registry's lock); nothing when it has nothing more to say.
// Before a signal a wait is said once it has lasted kLibraryWaitWord; once the program was asked
// to end, with the signal, and at once for one that already waited when the signal came.
std::optional<std::chrono::steady_clock::time_point> dueOf(const WaitRegistry& r, const LibraryWaitEntry& w) {
    const auto plain = w.began + kLibraryWaitWord;
    if (r.signal == 0) return w.said ? std::nullopt : std::optional(plain);
    if (w.hinted) return std::nullopt;
    if (w.began <= r.signalledAt) return std::min(plain, r.signalledAt + kLibraryWaitAtSignal);
    return plain;
}

}  // namespace

LibraryWait::LibraryWait(std::string_view what) {
    WaitRegistry& r = waitRegistry();
    {
        const LockGuard lock(r.mutex);
        id_ = r.next++;
        r.waits.push_back({id_, std::string(what), std::chrono::steady_clock::now()});
    }
    wakeWatcher(r);
}

LibraryWait::~LibraryWait() {
    WaitRegistry& r = waitRegistry();
    const LockGuard lock(r.mutex);
    std::erase_if(r.waits, [this](const LibraryWaitEntry& w) { return w.id == id_; });
}

std::string waitName(std::string_view name) {
    std::string shown = shownName(name);
    return shown == name ? "'" + shown + "'" : shown;
}

std::string jackServerWait(std::string_view serverName) { return "the JACK server " + waitName(serverName) + " to answer"; }
std::string alsaDeviceWait(std::string_view name) { return "the ALSA device " + waitName(name) + " to open"; }
std::string alsaDeviceListWait() { return "the ALSA library to list its playback devices"; }
std::string alsaSequencerWait() { return "the ALSA sequencer to open"; }
std::string displayWait(std::string_view name) { return "the display " + waitName(name) + " to answer"; }
std::string windowShownWait(std::string_view title) {
    return "the window manager to show the window " + waitName(title);
}
std::string resultsServerWait(std::string_view host) { return "the results server " + waitName(host) + " to answer"; }
std::string driveWait(std::string_view path) { return "the drive holding " + waitName(path) + " to answer"; }
std::string childProgramWait(int pid) {
    return "the program it started (process " + std::to_string(pid) + ") to end";
}

std::string libraryWaitNote(std::string_view what) { return "waiting for " + std::string(what) + " \u2026"; }

std::string libraryWaitNote(std::string_view what, int signal) {
    return libraryWaitNote(what) + " (asked to end by signal " + std::to_string(signal) +
           ": a second signal ends the process at once)";
}

LibraryWaitWords::LibraryWaitWords(std::function<void(const std::string& line)> say) {
    WaitRegistry& r = waitRegistry();
    const LockGuard lock(r.wordsMutex);
    r.words = std::move(say);
}

LibraryWaitWords::~LibraryWaitWords() {
    WaitRegistry& r = waitRegistry();
    const LockGuard lock(r.wordsMutex);
    r.words = nullptr;
}

namespace library_waits {

void setWake(int fd) {
    WaitRegistry& r = waitRegistry();
    {
        // A watcher begins, or goes (nothing says a wait without one): no signal taken.
        const LockGuard lock(r.mutex);
        r.signal = 0;
    }
    r.wake.store(fd);
}

std::optional<std::chrono::steady_clock::time_point> nextDue() {
    WaitRegistry& r = waitRegistry();
    const LockGuard lock(r.mutex);
    std::optional<std::chrono::steady_clock::time_point> due;
    for (const LibraryWaitEntry& w : r.waits)
        if (const auto at = dueOf(r, w); at && (!due || *at < *due)) due = at;
    return due;
}

void sayDue(std::chrono::steady_clock::time_point now) {
    WaitRegistry& r = waitRegistry();
    std::vector<std::string> due;
    {
        const LockGuard lock(r.mutex);
        const int signal = r.signal;
        for (LibraryWaitEntry& w : r.waits) {
            const auto at = dueOf(r, w);
            if (!at || now < *at) continue;
            // A wait for the same thing (a call inside another, two threads on one server) is
            // said once, before the signal and again with it.
            const bool saidAlready = std::any_of(r.waits.begin(), r.waits.end(), [&](const LibraryWaitEntry& other) {
                return &other != &w && other.what == w.what && (signal != 0 ? other.hinted : other.said);
            });
            w.said = true;
            w.hinted = signal != 0;
            if (!saidAlready) due.push_back(signal != 0 ? libraryWaitNote(w.what, signal) : libraryWaitNote(w.what));
        }
    }
    for (const std::string& line : due) sayWait(line);
}

void signalTaken(int signal, std::chrono::steady_clock::time_point now) {
    WaitRegistry& r = waitRegistry();
    {
        const LockGuard lock(r.mutex);
        if (r.signal != 0) return;
        r.signal = signal;
        r.signalledAt = now;
    }
    wakeWatcher(r);
}

std::vector<std::string> endingLines(std::chrono::steady_clock::time_point now) {
    WaitRegistry& r = waitRegistry();
    // The lock is held only while a wait begins or ends, never across the call it names; should
    // it not come free at once, it is asked for a few times, briefly.
    UniqueLock lock(r.mutex, std::defer_lock);
    for (int attempt = 0; attempt < 100 && !lock.try_lock(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<std::string> lines;
    if (!lock.owns_lock()) return lines;
    // Each thing once, with its longest wait: the waits begin in order, so the first is the longest.
    std::vector<const LibraryWaitEntry*> named;
    for (const LibraryWaitEntry& w : r.waits)
        if (std::none_of(named.begin(), named.end(), [&w](const LibraryWaitEntry* n) { return n->what == w.what; }))
            named.push_back(&w);
    for (const LibraryWaitEntry* w : named) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - w->began).count();
        lines.push_back("it had been waiting " + std::to_string(std::max<long long>(seconds, 0)) + " s for " + w->what);
    }
    return lines;
}

}  // namespace library_waits

}  // namespace sonnarius::platform
