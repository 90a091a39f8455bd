#include "tools/command_ending.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

#include "common/installed.h"

namespace sonnarius::tool {

CommandEnding::CommandEnding(platform::TerminationSignals& signals)
    : signals_(signals),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      takenFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Started after the signals were taken, so this thread has them blocked too.
    watcher_ = std::thread([this] { watch(); });
}

CommandEnding::~CommandEnding() {
    finish();
    // Unblocked when the signals' owner goes: what came since finish() is dropped, not the process
    // ended with it after the command's end was said.
    for (const int sig : platform::terminationSignalNumbers()) ::signal(sig, SIG_IGN);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (takenFd_ >= 0) ::close(takenFd_);
}

void CommandEnding::watch() {
    // The first signal is all there is to read: a second ends the process where it is taken.
    while (!stopping_.load()) {
        // Without its wake-up descriptor (the system gave none) it looks at the stop now and then.
        std::array<pollfd, 2> p{{{signals_.descriptor(), POLLIN, 0}, {wakeFd_, POLLIN, 0}}};
        const int n = ::poll(p.data(), p.size(), wakeFd_ < 0 || signals_.descriptor() < 0 ? 50 : -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || p[1].revents != 0) return;
        if (const int sig = signals_.wait(std::chrono::milliseconds(0)); sig != 0) {
            take(sig);
            return;
        }
    }
}

void CommandEnding::take(int signal) {
    {
        const LockGuard lock(mutex_);
        ++read_;
        last_ = signal;
        int none = 0;
        first_.compare_exchange_strong(none, signal);
    }
    running_.store(false);
    taken_.notify_all();
    if (takenFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t marked = ::write(takenFd_, &one, sizeof one);
    }
}

int CommandEnding::wait(std::chrono::milliseconds timeout) {
    UniqueLock lock(mutex_);
    if (!taken_.wait_for(lock, timeout, [this] { return given_ < read_; })) return 0;
    ++given_;
    return last_;
}

int CommandEnding::finish() {
    if (watcher_.joinable()) {
        stopping_.store(true);
        const std::uint64_t one = 1;
        if (wakeFd_ >= 0) {
            [[maybe_unused]] const ssize_t woken = ::write(wakeFd_, &one, sizeof one);
        }
        watcher_.join();
        // What came while the command finished, or before the reader first looked.
        while (const int sig = signals_.wait(std::chrono::milliseconds(0))) take(sig);
    }
    return takenAsTheEnd_.load() ? 0 : first_.load();
}

CommandEnding& commandEnding() { return Installed<CommandEnding>::get(); }

int endingSignal() {
    const CommandEnding* ending = Installed<CommandEnding>::find();
    return ending != nullptr ? ending->signal() : 0;
}

void stopIfEnding(std::string_view unfinished) {
    const int signal = endingSignal();
    if (signal == 0) return;
    std::string text = platform::endedBySignalText(signal);
    if (!unfinished.empty()) text += "; " + std::string(unfinished);
    throw CommandEnded(text);
}

}  // namespace sonnarius::tool
