#include "platform/termination_signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "common/number_text.h"
#include "common/shown_name.h"
#include "platform/run_files.h"

namespace sonnarius::platform {

std::string endedBySignalText(int signal) {
    return "ended by signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
}

static_assert(sizeof(sigset_t) <= 128, "the kept mask must hold a sigset_t");

namespace {

// The descriptors of the living TerminationSignals, for writers that wait on a reader.
std::atomic<int> gSignalFd{-1};
std::atomic<int> gEndingFd{-1};
// Asked to end while the latest TerminationSignals lived: it stays so after that one goes, for
// what the program still writes on its way out (a failed command's words after its signals'
// owner went). A new TerminationSignals starts afresh.
std::atomic<bool> gEnding{false};

const std::vector<int>& signalList() {
    static const std::vector<int> list = [] {
        std::vector<int> l = {SIGTERM, SIGINT,  SIGHUP,  SIGQUIT, SIGUSR1,  SIGUSR2, SIGALRM,
                              SIGVTALRM, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT};
        // SIGRTMIN is the C library's first free one: those below belong to its threads.
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) l.push_back(sig);
        return l;
    }();
    return list;
}

}  // namespace

std::span<const int> terminationSignalNumbers() { return signalList(); }

void failWritesPastFileSizeLimit() {
    // Ignored, never blocked: a blocked one would stay pending on the thread that wrote.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
    sigset_t fileSize;
    sigemptyset(&fileSize);
    sigaddset(&fileSize, SIGXFSZ);
    pthread_sigmask(SIG_UNBLOCK, &fileSize, nullptr);
}

TerminationSignals::TerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : signalList()) sigaddset(&set, sig);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &set, &previous);
    std::memcpy(previousMask_, &previous, sizeof previous);
    fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    endingFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    gEnding.store(false);
    gSignalFd.store(fd_);
    gEndingFd.store(endingFd_);
    previousPipeAction_ = ::signal(SIGPIPE, SIG_IGN);
}

TerminationSignals::~TerminationSignals() {
    if (previousPipeAction_ != SIG_ERR) ::signal(SIGPIPE, previousPipeAction_);
    int expected = fd_;
    gSignalFd.compare_exchange_strong(expected, -1);
    expected = endingFd_;
    gEndingFd.compare_exchange_strong(expected, -1);
    if (fd_ >= 0) ::close(fd_);
    if (endingFd_ >= 0) ::close(endingFd_);
    sigset_t previous;
    std::memcpy(&previous, previousMask_, sizeof previous);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

int TerminationSignals::wait(std::chrono::milliseconds timeout) {
    if (fd_ < 0) {
        std::this_thread::sleep_for(timeout);
        return 0;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return 0;
    signalfd_siginfo info{};
    if (::read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
    markProgramEnding();
    return static_cast<int>(info.ssi_signo);
}

void markProgramEnding() {
    const int fd = gEndingFd.load();
    if (fd < 0) return;
    gEnding.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t marked = ::write(fd, &one, sizeof one);
}

std::array<int, 2> endingDescriptors() { return {gEndingFd.load(), gSignalFd.load()}; }

bool waitUntilWritable(int fd) { return waitUntilWritable(fd, {}); }

bool waitUntilWritable(int fd, std::string_view name) {
    bool ending = gEnding.load();
    bool said = name.empty();
    const std::chrono::milliseconds stall = said ? std::chrono::milliseconds(0) : stalledReaderWord();
    for (;;) {
        if (ending) {
            // Asked to end: a reader that still reads gets the rest, one that stopped is left.
            pollfd p{fd, POLLOUT, 0};
            const int n = ::poll(&p, 1, static_cast<int>(kEndingWriteGrace.count()));
            if (n < 0 && errno == EINTR) continue;
            return n != 0;
        }
        // The signal descriptor is only looked at, never read: the program's own wait reads it.
        std::array<pollfd, 3> p{{{fd, POLLOUT, 0}, {gEndingFd.load(), POLLIN, 0}, {gSignalFd.load(), POLLIN, 0}}};
        const int timeout = said ? -1 : static_cast<int>(stall.count());
        const int n = ::poll(p.data(), p.size(), timeout);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {
            // A reader that stopped reading would hold the program without a word.
            said = true;
            sayOutputNote("waiting for the program that reads " + shownName(name) + ": it took nothing for " +
                          formatFixed(std::chrono::duration<double>(stall).count(), 0) +
                          " s; a signal to end this program (Ctrl+C) ends the wait");
            continue;
        }
        if (n < 0 || p[0].revents != 0) return true;
        ending = true;
    }
}

}  // namespace sonnarius::platform
