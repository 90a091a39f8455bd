#include "platform/termination_signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/ending_at_once.h"
#include "platform/library_wait.h"

namespace sonnarius::platform {

int parentEndedSignal() { return SIGRTMAX; }

namespace {

// The signal the system sends this process when its parent ends, where it is the parent-ended
// signal; 0 otherwise.
int parentEndedSignalAsked() {
    int asked = 0;
    if (::prctl(PR_GET_PDEATHSIG, &asked) != 0) return 0;
    return asked == parentEndedSignal() ? asked : 0;
}

}  // namespace

std::string endedBySignalText(int signal) {
    const std::string why = signal != 0 && signal == parentEndedSignalAsked() ? "the program that started it ended"
                                                                              : std::string(::strsignal(signal));
    return "ended by signal " + std::to_string(signal) + " (" + why + ")";
}

static_assert(sizeof(sigset_t) <= 128, "the kept mask must hold a sigset_t");

namespace {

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

void markEvent(int fd) {
    if (fd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t marked = ::write(fd, &one, sizeof one);
}

void drainEvent(int fd) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(fd, &count, sizeof count);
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
    firstFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    beginEndingWatch(fd_, endingFd_);
    library_waits::setWake(wakeFd_);
    parent_ = ::getppid();
    parentEnded_ = parentEndedSignalAsked();
    // Started after the signals were blocked, so the watcher has them blocked too and reads them.
    try {
        watcher_ = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
        // No thread to spare: the program's own reader takes them (wait), as it did before.
    }
}

TerminationSignals::~TerminationSignals() {
    if (watcher_.joinable()) {
        stopping_.store(true);
        markEvent(wakeFd_);
        watcher_.join();
    }
    library_waits::setWake(-1);
    endEndingWatch(fd_, endingFd_);
    for (const int fd : {fd_, endingFd_, firstFd_, wakeFd_})
        if (fd >= 0) ::close(fd);
    sigset_t previous;
    std::memcpy(&previous, previousMask_, sizeof previous);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

bool TerminationSignals::parentEndCounts() {
    // Sent as the thread that started this process ended, and again as each thread of a dying
    // parent passes it on: only the parent's end counts, once, and never as a second signal.
    if (::getppid() == parent_) return false;
    return !parentEndTaken_.exchange(true) && taken_.load() == 0;
}

void TerminationSignals::take(int signal) {
    if (taken_.fetch_add(1) != 0) {
        // Asked twice: whatever holds the program's end up, a library call that does not return
        // too, the process ends now.
        endProcessAtOnce(signalAgainText(signal));
    }
    first_.store(signal);
    markProgramEnding();
    markEvent(firstFd_);
    // The calls into libraries that hold the end up are said with the signal, and that a second
    // one ends the process.
    library_waits::signalTaken(signal, std::chrono::steady_clock::now());
}

bool TerminationSignals::readPending() {
    if (fd_ < 0) return false;
    const LockGuard reading(reading_);
    bool any = false;
    // All that is pending in one read: signals that came together are taken together, by one
    // thread, never one by the watcher and one by wait(), where the second's end could lag behind
    // what the first's ending does meanwhile (writing a report the second would have written).
    std::array<signalfd_siginfo, 8> infos{};
    for (;;) {
        const ssize_t n = ::read(fd_, infos.data(), sizeof infos);
        if (n < static_cast<ssize_t>(sizeof(signalfd_siginfo))) break;
        any = true;
        const std::size_t read = static_cast<std::size_t>(n) / sizeof(signalfd_siginfo);
        // The parent-ended signal, queued once for each thread of a dying parent, is one ending at
        // most, and none beside another signal: it never makes a pair.
        std::array<int, infos.size()> endings{};
        std::size_t count = 0;
        bool parentEnded = false;
        for (std::size_t i = 0; i < read; ++i) {
            const int signal = static_cast<int>(infos[i].ssi_signo);
            if (parentEnded_ != 0 && signal == parentEnded_)
                parentEnded = true;
            else
                endings[count++] = signal;
        }
        if (parentEnded && count == 0 && parentEndCounts()) endings[count++] = parentEnded_;
        // A first that came with its second is never given to the program's reader: the process
        // ends at once before the program's own ending could begin, and what was kept ready for an
        // ending at once is what is written.
        int none = 0;
        if (count >= 2 && taken_.compare_exchange_strong(none, 1)) {
            markProgramEnding();
            endProcessAtOnce(signalAgainText(endings[1]));
        }
        for (std::size_t i = 0; i < count; ++i) take(endings[i]);
    }
    return any;
}

void TerminationSignals::watch() {
    while (!stopping_.load()) {
        const auto due = library_waits::nextDue();
        int timeout = -1;
        if (due) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
        }
        std::array<pollfd, 2> p{{{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}}};
        const int n = ::poll(p.data(), p.size(), timeout);
        if (n < 0 && errno != EINTR) return;
        if (p[1].revents != 0) drainEvent(wakeFd_);
        if (p[0].revents != 0) readPending();
        try {
            library_waits::sayDue(std::chrono::steady_clock::now());
        } catch (...) {
            // No memory for the words: the watcher goes on taking the signals.
        }
    }
}

int TerminationSignals::wait(std::chrono::milliseconds timeout) {
    const auto give = [this] { return first_.load() != 0 && !given_.exchange(true) ? first_.load() : 0; };
    if (const int signal = give(); signal != 0) return signal;
    // The first once given, nothing more is given here: a second ends the process where it is taken.
    const bool firstPending = !given_.load();
    std::array<pollfd, 2> p{{{fd_, POLLIN, 0}, {firstPending ? firstFd_ : -1, POLLIN, 0}}};
    const int n = ::poll(p.data(), p.size(), static_cast<int>(timeout.count()));
    if (n > 0 && p[0].revents != 0) readPending();
    return give();
}

}  // namespace sonnarius::platform
