#include "platform/termination_signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace sonnarius::platform {

static_assert(sizeof(sigset_t) <= 128, "the kept mask must hold a sigset_t");

TerminationSignals::TerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &set, &previous);
    std::memcpy(previousMask_, &previous, sizeof previous);
    fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    previousPipeAction_ = ::signal(SIGPIPE, SIG_IGN);
}

TerminationSignals::~TerminationSignals() {
    if (previousPipeAction_ != SIG_ERR) ::signal(SIGPIPE, previousPipeAction_);
    if (fd_ >= 0) ::close(fd_);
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
    return static_cast<int>(info.ssi_signo);
}

}  // namespace sonnarius::platform
